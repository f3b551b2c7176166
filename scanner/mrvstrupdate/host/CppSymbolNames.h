// The link names of the runtime functions that are C++ functions: the product's modules export
// them under GCC's mangled names, so these are the names both sides bind by, on Linux and with
// mingw alike. A module built by another compiler exports them under these names too (aliases
// in its .def file); if the product ever renames them, this file is the one edit.
#pragma once

// The platform's prefix of C-level symbols ("_" on 32-bit Windows, none elsewhere): an asm label
// names the object-file symbol itself.
#define MRV_CPP_SYMBOL_TEXT2(prefix) #prefix
#define MRV_CPP_SYMBOL_TEXT(prefix) MRV_CPP_SYMBOL_TEXT2(prefix)
#if defined(_WIN32) && defined(__i386__) && defined(MRV_RUNTIME_EXPORTS)
// 32-bit ld cannot export a function that carries an asm label (it prefixes the label once
// more), so the exporting module keeps GCC's own name there, which is the name below.
#define MRV_CPP_SYMBOL(name)
#else
#define MRV_CPP_SYMBOL(name) __asm__(MRV_CPP_SYMBOL_TEXT(__USER_LABEL_PREFIX__) name)
#endif

// mrv::settings::GetProperty(const char16_t* key, int32_t* value)
#define MRV_NAME_GET_PROPERTY_INTEGER "_ZN3mrv8settings11GetPropertyEPKDsPi"
// mrv::settings::GetProperty(const char16_t* key, char16_t* buffer, uint32_t capacity)
#define MRV_NAME_GET_PROPERTY_TEXT "_ZN3mrv8settings11GetPropertyEPKDsPDsj"
// mrv::settings::GetProperty(uint32_t store, const char16_t* section, const char16_t* key,
//                            const char16_t* defaultValue, char16_t* buffer, uint32_t capacity)
#define MRV_NAME_GET_PROPERTY_STORE "_ZN3mrv8settings11GetPropertyEjPKDsS2_S2_PDsj"
// mrv::settings::SetProperty(const char16_t* key, const char16_t* value)
#define MRV_NAME_SET_PROPERTY "_ZN3mrv8settings11SetPropertyEPKDsS2_"
// mrv::cmnis::compress(uint8_t* destination, uint32_t* destinationLength,
//                      const uint8_t* source, uint32_t sourceLength)
#define MRV_NAME_COMPRESS "_ZN3mrv5cmnis8compressEPhPjPKhj"

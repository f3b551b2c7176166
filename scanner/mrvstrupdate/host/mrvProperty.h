// The product's settings store (libmrvProperty.so). Keys are texts such as
// "marvocfg://marvo5/Common/EnableZRC"; the (store, section, key) form addresses the
// product's other stores. Every function returns 0 on success.
#pragma once

#include "host/CppSymbolNames.h"
#include "host/HostTypes.h"

namespace mrv::settings {

// The integer setting; *value is left as it was when the setting is missing or not a number.
MRV_RUNTIME_API int32_t GetProperty(const char16_t* key, int32_t* value)
    MRV_CPP_SYMBOL(MRV_NAME_GET_PROPERTY_INTEGER);
// The text setting, cut to capacity - 1 units and terminated; empty when missing.
MRV_RUNTIME_API int32_t GetProperty(const char16_t* key, char16_t* buffer, uint32_t capacity)
    MRV_CPP_SYMBOL(MRV_NAME_GET_PROPERTY_TEXT);
// The text setting of (store, section, key), or `defaultValue` when missing.
MRV_RUNTIME_API int32_t GetProperty(uint32_t store, const char16_t* section, const char16_t* key,
                                    const char16_t* defaultValue, char16_t* buffer,
                                    uint32_t capacity) MRV_CPP_SYMBOL(MRV_NAME_GET_PROPERTY_STORE);
MRV_RUNTIME_API int32_t SetProperty(const char16_t* key, const char16_t* value)
    MRV_CPP_SYMBOL(MRV_NAME_SET_PROPERTY);

}  // namespace mrv::settings

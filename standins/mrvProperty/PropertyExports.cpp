// The settings functions of libmrvProperty.so. No exception leaves them.
#include "SettingsStore.h"
#include "common/IniFile.h"
#include "host/mrvProperty.h"
#include "mrv/platform/Text.h"

using mrv::standin::IniFile;
using mrv::standin::SettingsStore;

namespace {

// The stored text of a path key; nullopt when missing. *valid false for a key that names no
// setting (nothing after its last '/').
std::optional<std::u16string> readPathKey(const char16_t* key, bool* valid) {
  std::u16string section;
  std::u16string name;
  *valid = SettingsStore::splitKey(key, &section, &name);
  // splitKey leaves section and name unset on failure, so the store must not be asked with them.
  if (!*valid) return std::nullopt;
  return SettingsStore::read(section, name);
}

}  // namespace

namespace mrv::settings {

// Writes *value only on success. A missing setting and a text that parseInteger rejects both give
// MRV_RUNTIME_FILE_NOT_FOUND, so a caller can preset its default and ignore that code.
MRV_RUNTIME_API int32_t GetProperty(const char16_t* key, int32_t* value) {
  if (!key || !value) return MRV_RUNTIME_INVALID_PARAMETER;
  try {
    bool valid = false;
    const std::optional<std::u16string> text = readPathKey(key, &valid);
    if (!valid) return MRV_RUNTIME_INVALID_PARAMETER;
    const std::optional<int32_t> number = text ? IniFile::parseInteger(*text) : std::nullopt;
    if (!number) return MRV_RUNTIME_FILE_NOT_FOUND;
    *value = *number;
    return MRV_RUNTIME_OK;
  } catch (...) {
    return MRV_RUNTIME_OUT_OF_MEMORY;
  }
}

// Unlike the integer form, a missing setting is no error here: the buffer receives an empty text
// and the result is MRV_RUNTIME_OK.
MRV_RUNTIME_API int32_t GetProperty(const char16_t* key, char16_t* buffer, uint32_t capacity) {
  if (!key || !buffer || capacity == 0) return MRV_RUNTIME_INVALID_PARAMETER;
  try {
    bool valid = false;
    const std::optional<std::u16string> text = readPathKey(key, &valid);
    // Runs before valid is looked at, so a key without a name also replaces what the buffer held
    // with the empty text.
    IniFile::copyOut(text.value_or(std::u16string()), buffer, capacity);
    return valid ? MRV_RUNTIME_OK : MRV_RUNTIME_INVALID_PARAMETER;
  } catch (...) {
    // The check on entry guarantees a capacity of at least 1, so the terminator fits.
    buffer[0] = u'\0';
    return MRV_RUNTIME_OUT_OF_MEMORY;
  }
}

// Store 2 with section "Common" reads section "store2/Common", the same one a path key
// "store2/Common/<name>" reaches. The default is used only when the setting is missing; a setting
// stored as empty text is returned empty.
MRV_RUNTIME_API int32_t GetProperty(uint32_t store, const char16_t* section, const char16_t* key,
                                    const char16_t* defaultValue, char16_t* buffer,
                                    uint32_t capacity) {
  if (!section || !key || !buffer || capacity == 0) return MRV_RUNTIME_INVALID_PARAMETER;
  try {
    const std::optional<std::u16string> text =
        SettingsStore::read(SettingsStore::storeSection(store, section), key);
    IniFile::copyOut(text ? *text : platform::toText(defaultValue), buffer, capacity);
    return MRV_RUNTIME_OK;
  } catch (...) {
    buffer[0] = u'\0';
    return MRV_RUNTIME_OUT_OF_MEMORY;
  }
}

// Splits the key as the path forms of GetProperty do, so a value written under a key is looked up
// in the same section and name.
MRV_RUNTIME_API int32_t SetProperty(const char16_t* key, const char16_t* value) {
  if (!key) return MRV_RUNTIME_INVALID_PARAMETER;
  try {
    std::u16string section;
    std::u16string name;
    if (!SettingsStore::splitKey(key, &section, &name)) return MRV_RUNTIME_INVALID_PARAMETER;
    return SettingsStore::write(section, name, platform::toText(value));
  } catch (...) {
    return MRV_RUNTIME_OUT_OF_MEMORY;
  }
}

}  // namespace mrv::settings

// The ini profile functions of libmrvCmnOS.so. A file name without a folder is in the data
// folder. No exception leaves them.
#include <string>

#include "MarvoFolders.h"
#include "common/IniFile.h"
#include "host/mrvCmnOS.h"
#include "mrv/platform/Text.h"

using mrv::platform::toText;
using mrv::standin::IniFile;
using mrv::standin::MarvoFolders;

namespace {

// nullopt for a missing argument, file or key alike: the caller gets the default.
std::optional<std::u16string> lookup(const char16_t* section, const char16_t* key,
                                     const char16_t* file) {
  if (!section || !key || !file) return std::nullopt;
  const std::string path = MarvoFolders::profilePath(file);
  // Reached for an empty file name, or for a relative one while the data folder is set to nothing.
  if (path.empty()) return std::nullopt;
  return IniFile::readValue(path, section, key);
}

// Shared by both write functions. Unlike lookup, it tells a missing argument from a path that
// cannot be resolved, since a writer has no default to fall back on.
int32_t store(const char16_t* section, const char16_t* key, const std::u16string& value,
              const char16_t* file) {
  if (!section || !key || !file) return MRV_RUNTIME_INVALID_PARAMETER;
  const std::string path = MarvoFolders::profilePath(file);
  if (path.empty()) return MRV_RUNTIME_PATH_NOT_FOUND;
  return IniFile::writeValue(path, section, key, value);
}

}  // namespace

extern "C" {

MRV_RUNTIME_API uint32_t iniGetPrivateProfileString(const char16_t* section, const char16_t* key,
                                                    const char16_t* defaultValue, char16_t* buffer,
                                                    uint32_t capacity, const char16_t* file) {
  // Has to precede the try: the handler below writes buffer[0], which needs a real buffer with
  // room for at least one unit.
  if (!buffer || capacity == 0) return 0;
  try {
    const std::optional<std::u16string> value = lookup(section, key, file);
    // The default replaces only an absent value; a value that was found is copied out even if it
    // is empty.
    return IniFile::copyOut(value ? *value : toText(defaultValue), buffer, capacity);
  } catch (...) {
    buffer[0] = u'\0';
    return 0;
  }
}

MRV_RUNTIME_API int32_t iniGetPrivateProfileInt(const char16_t* section, const char16_t* key,
                                                int32_t defaultValue, const char16_t* file) {
  try {
    const std::optional<std::u16string> value = lookup(section, key, file);
    if (!value) return defaultValue;
    // The default also stands in for text that parseInteger does not accept, so the caller cannot
    // tell that case from a missing key.
    return IniFile::parseInteger(*value).value_or(defaultValue);
  } catch (...) {
    return defaultValue;
  }
}

MRV_RUNTIME_API int32_t iniWritePrivateProfileString(const char16_t* section, const char16_t* key,
                                                     const char16_t* value, const char16_t* file) {
  // A null value is refused here and does not delete the key, as it would with the Windows
  // function of similar name.
  if (!value) return MRV_RUNTIME_INVALID_PARAMETER;
  try {
    return store(section, key, value, file);
  } catch (...) {
    // Whatever was thrown is reported as out of memory, so this code does not prove that memory
    // ran out.
    return MRV_RUNTIME_OUT_OF_MEMORY;
  }
}

MRV_RUNTIME_API int32_t iniWritePrivateProfileInt(const char16_t* section, const char16_t* key,
                                                  int32_t value, const char16_t* file) {
  try {
    const std::string digits = std::to_string(value);
    // The digits and a possible minus sign are ASCII, so widening them one by one gives correct
    // UTF-16: -12 becomes u"-12".
    return store(section, key, std::u16string(digits.begin(), digits.end()), file);
  } catch (...) {
    return MRV_RUNTIME_OUT_OF_MEMORY;
  }
}

}  // extern "C"

/*
 * Finds the settings file and turns keys into the section and name under which IniFile keeps a
 * value. read() and write() work out the path anew on each call, so a changed MARVO_SETTINGS_FILE
 * applies from the next call. Without a path, read() reports a missing setting while write()
 * reports an error.
 */
#include "SettingsStore.h"

#include <stdlib.h>

#include "common/IniFile.h"
#include "host/HostTypes.h"
#include "host/mrvCmnOS.h"
#include "mrv/platform/Text.h"

namespace mrv::standin {

std::string SettingsStore::path() {
  const char* chosen = ::getenv("MARVO_SETTINGS_FILE");
  // A variable that is set but empty counts as unset and falls through to the data folder.
  if (chosen && *chosen) return chosen;
  const char16_t* folder = fsGetMarvoDataPath();
  if (!folder || !*folder) return std::string();
  return platform::nativePath(folder) + "/settings.ini";
}

bool SettingsStore::splitKey(std::u16string_view key, std::u16string* section,
                             std::u16string* name) {
  const size_t slash = key.rfind(u'/');
  const size_t nameStart = slash == std::u16string_view::npos ? 0 : slash + 1;
  // For "Common/" nameStart is 7, equal to the size, so the key is refused; an empty key fails as
  // 0 >= 0. Neither output is touched then.
  if (nameStart >= key.size()) return false;
  *section = key.substr(0, slash == std::u16string_view::npos ? 0 : slash);
  *name = key.substr(nameStart);
  return true;
}

std::u16string SettingsStore::storeSection(uint32_t store, std::u16string_view section) {
  // Decimal digits are ASCII, so widening them char by char gives correct UTF-16.
  const std::string number = std::to_string(store);
  return u"store" + std::u16string(number.begin(), number.end()) + u"/" + std::u16string(section);
}

std::optional<std::u16string> SettingsStore::read(std::u16string_view section,
                                                  std::u16string_view key) {
  const std::string file = path();
  if (file.empty()) return std::nullopt;
  return IniFile::readValue(file, section, key);
}

int32_t SettingsStore::write(std::u16string_view section, std::u16string_view key,
                             std::u16string_view value) {
  const std::string file = path();
  if (file.empty()) return MRV_RUNTIME_PATH_NOT_FOUND;
  return IniFile::writeValue(file, section, key, value);
}

}  // namespace mrv::standin

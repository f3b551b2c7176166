// Where and how settings are kept: the ini file named by MARVO_SETTINGS_FILE, else
// "settings.ini" in the data folder (fsGetMarvoDataPath of mrvCmnOS), read and written through
// IniFile. Stateless and safe from any thread and process; a missing or unreadable file reads
// as having no settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mrv::standin {

class SettingsStore {
 public:
  // "marvocfg://marvo5/Common/EnableZRC" is key "EnableZRC" of section
  // "marvocfg://marvo5/Common": split at the last '/' (no '/': the section is empty).
  // False when nothing follows that '/'.
  static bool splitKey(std::u16string_view key, std::u16string* section, std::u16string* name);

  // The section of (store, section): "store<N>/<section>".
  static std::u16string storeSection(uint32_t store, std::u16string_view section);

  static std::optional<std::u16string> read(std::u16string_view section, std::u16string_view key);
  // MRV_RUNTIME_PATH_NOT_FOUND when there is no settings file to write (no data folder).
  static int32_t write(std::u16string_view section, std::u16string_view key,
                       std::u16string_view value);

 private:
  // Native path; empty when there is none.
  static std::string path();
};

}  // namespace mrv::standin

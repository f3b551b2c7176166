/*
 * Builds the folders first, then points the variables at them, keeping each change as an entry in
 * one list that the destructor unwinds. The record files are only named here, not created; the
 * test modules create theirs on the first recorded line.
 */
#include "RemoteTestEnvironment.h"

#include <filesystem>

#include "RemoteTestSupport.h"

namespace mrv::test {

RemoteTestEnvironment::RemoteTestEnvironment() {
  for (const char* sub : {"program", "data", "log"}) {
    std::filesystem::create_directories(folder_.file(sub));
  }
  set("MARVO_PROGRAM_PATH", programFolder());
  set("MARVO_DATA_PATH", folder_.file("data"));
  set("MARVO_LOG_PATH", logFolder());
  set("MARVO_SETTINGS_FILE", folder_.file("data/settings.ini"));
  set("MRV_ZRA_RECORD", zraRecordFile());
  set("MRV_MVUI_RECORD", mvuiRecordFile());
  set("MRV_ARGV_RECORD", serviceRecordFile());
  // A switch inherited from the calling shell would change how the test module behaves.
  for (const char* zraSwitch : {"MRV_ZRA_INIT_RESULT", "MRV_ZRA_SET_SERVER_RESULT",
                                "MRV_ZRA_CALL_NOTIFIER", "MRV_ZRA_LAUNCH"}) {
    set(zraSwitch, std::nullopt);
  }
}

RemoteTestEnvironment::~RemoteTestEnvironment() {
  // Newest first, so each variable gets back the value it had before this object.
  while (!variables_.empty()) variables_.pop_back();
}

void RemoteTestEnvironment::set(const std::string& name, std::optional<std::string> value) {
  // Setting a name twice adds a second entry, whose saved value is the one set before it.
  variables_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
}

std::vector<std::string> RemoteTestEnvironment::zraRecord() const {
  return readLines(zraRecordFile());
}

std::vector<std::string> RemoteTestEnvironment::mvuiRecord() const {
  // A module that was never called leaves no file, which reads as an empty record.
  return readLines(mvuiRecordFile());
}

}  // namespace mrv::test

// The folders and environment one remote-assistance test runs in: a fresh temporary folder with
// program/, data/ and log/ in it, the runtime stand-ins pointed there (MARVO_PROGRAM_PATH,
// MARVO_DATA_PATH, MARVO_LOG_PATH, MARVO_SETTINGS_FILE), the record files of the test modules
// and the test service (MRV_ZRA_RECORD, MRV_MVUI_RECORD, MRV_ARGV_RECORD), and every behaviour
// switch of the test modules unset. Everything is restored on destruction. Main thread only:
// it changes the process environment.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace mrv::test {

class RemoteTestEnvironment {
 public:
  RemoteTestEnvironment();
  ~RemoteTestEnvironment();
  RemoteTestEnvironment(const RemoteTestEnvironment&) = delete;
  RemoteTestEnvironment& operator=(const RemoteTestEnvironment&) = delete;

  const std::string& root() const { return folder_.path(); }
  std::string programFolder() const { return folder_.file("program"); }
  std::string logFolder() const { return folder_.file("log"); }
  std::string zraRecordFile() const { return folder_.file("zra.record"); }
  std::string mvuiRecordFile() const { return folder_.file("mvui.record"); }
  std::string serviceRecordFile() const { return folder_.file("service.record"); }

  // Sets (nullopt: unsets) a variable until the environment is destroyed, e.g. another program
  // folder or a switch of the test module.
  void set(const std::string& name, std::optional<std::string> value);
  // The lines the test remote-assistance module recorded so far.
  std::vector<std::string> zraRecord() const;
  std::vector<std::string> mvuiRecord() const;

 private:
  TempFolder folder_;
  std::vector<std::unique_ptr<ScopedEnv>> variables_;
};

}  // namespace mrv::test

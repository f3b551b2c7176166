// Records the steps of the account reset (wake-up event 3) in the order they happen: the calls
// into the test user-interface module (uimodule/Mvui4hModule.cpp, which reports them through
// mrvE2eRecordAccountStep) and the settings the library writes (mrv::settings::SetProperty,
// interposed here and forwarded to libmrvProperty.so; on Windows the process's imports of
// mrvProperty.dll's SetProperty are patched to it from reset() on). Process-wide and
// thread-safe.
//
// Steps read "MvuiGetMarvoAccountStatusPackage(3,1,null)", "SetProperty <key>=<value>",
// "MvuiExecuteCommand(<command>)".
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace mrv::test::e2e {

class AccountSteps {
 public:
  static AccountSteps& instance();

  void reset();
  void add(std::string step);
  std::vector<std::string> steps() const;

 private:
  AccountSteps() = default;

  mutable std::mutex mutex_;
  std::vector<std::string> steps_;
};

}  // namespace mrv::test::e2e

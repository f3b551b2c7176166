/*
 * Runs this executable again through CreateProcessW with a filter for one test, passing the
 * argument in an environment variable that the parent sets just before the start and removes after
 * it. The process handle stays open until succeeded() has waited and read the exit code; kill()
 * and the destructor end in that same call, so the handle is closed once.
 */
#include <windows.h>

#include <cstdlib>
#include <vector>

#include "ChildTestProcess.h"
#include "mrv/platform/Text.h"

namespace mrv::test {
namespace {

constexpr wchar_t kVariable[] = L"MRV_TEST_CHILD";

std::wstring wide(const std::string& text) {
  const std::u16string units = platform::utf8ToUtf16(text);
  return std::wstring(units.begin(), units.end());
}

std::wstring ownProgram() {
  std::vector<wchar_t> path(32768);
  // A path that does not fit makes the call return the full buffer size, so only a smaller length
  // is a whole path; otherwise the result is empty.
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  return std::wstring(path.data(), length < path.size() ? length : 0);
}

}  // namespace

struct ChildTestProcess::Process {
  HANDLE handle = nullptr;
  DWORD exitCode = 1;
  bool ended = false;
};

ChildTestProcess::ChildTestProcess(const std::string& testName, const std::string& argument)
    : process_(std::make_unique<Process>()) {
  const std::wstring program = ownProgram();
  if (program.empty()) return;
  // The argument reaches the child through the environment it inherits: set only while it
  // starts.
  SetEnvironmentVariableW(kVariable, wide(argument).c_str());
  // CreateProcessW may write to the command line, so it needs a mutable string. The quotes keep a
  // program path with spaces in one argument.
  std::wstring command = L"\"" + program + L"\" --gtest_filter=" + wide(testName);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &info)) {
    CloseHandle(info.hThread);
    process_->handle = info.hProcess;
  }
  SetEnvironmentVariableW(kVariable, nullptr);
}

ChildTestProcess::~ChildTestProcess() {
  succeeded();
}

bool ChildTestProcess::started() const {
  return process_->handle != nullptr || process_->ended;
}

bool ChildTestProcess::succeeded() {
  if (process_->handle) {
    if (WaitForSingleObject(process_->handle, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process_->handle, &process_->exitCode)) {
      process_->exitCode = 1;
    }
    CloseHandle(process_->handle);
    process_->handle = nullptr;
    process_->ended = true;
  }
  return process_->ended && process_->exitCode == 0;
}

void ChildTestProcess::kill() {
  // The exit code 9 is not 0, so succeeded() reports a terminated child as failed.
  if (process_->handle) TerminateProcess(process_->handle, 9);
  succeeded();
}

std::optional<std::string> childTestArgument() {
  // With no buffer the call returns the size including the terminator: for "ab" it is 3, and 2
  // units are copied below.
  const DWORD length = GetEnvironmentVariableW(kVariable, nullptr, 0);
  if (length == 0) return std::nullopt;
  std::vector<wchar_t> value(length);
  GetEnvironmentVariableW(kVariable, value.data(), length);
  const std::u16string units(value.begin(), value.begin() + (length - 1));
  return platform::utf16ToUtf8(units);
}

}  // namespace mrv::test

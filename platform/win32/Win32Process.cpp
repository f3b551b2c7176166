#include "Win32Process.h"

#include <windows.h>

#include <new>
#include <vector>

#include "Win32Errors.h"
#include "mrv/platform/Env.h"

namespace mrv::platform::win32 {

int32_t startDetachedProcess(const std::wstring& program, const std::wstring& commandLine,
                             int32_t* processId) {
  // CreateProcessW may write into the command line it is given.
  std::vector<wchar_t> line;
  try {
    line.assign(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
  } catch (const std::bad_alloc&) {
    return kPlatformOutOfMemory;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  // The application name fixes the program: the command line's first word is only text then.
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &created)) {
    return platformError(::GetLastError(), kPlatformGeneralFailure);
  }
  ::CloseHandle(created.hThread);
  ::CloseHandle(created.hProcess);
  if (processId) *processId = static_cast<int32_t>(created.dwProcessId);
  return kPlatformOk;
}

}  // namespace mrv::platform::win32

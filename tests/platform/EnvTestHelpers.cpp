/*
 * Turns test paths into the library's form and reads back what a started program recorded, besides
 * asking the system about descriptors and modules. waitForRecord chains waitForFile, which polls
 * until the file opens, and parseRecord, so nullopt means either a timeout or too few lines. The
 * descriptor and module checks have one body per platform and leave what they look at as it was.
 */
#include "EnvTestHelpers.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#endif

#include <sstream>
#include <thread>

#include "mrv/platform/Text.h"
#include "support/TempFolder.h"

namespace mrv::test {

std::u16string windowsPath(const std::string& path) {
  std::u16string wide = platform::utf8ToUtf16(path);
  for (char16_t& c : wide) {
    if (c == u'/') c = u'\\';
  }
  return wide;
}

std::optional<std::string> waitForFile(const std::string& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Opening is tried before the deadline is looked at, so a limit of zero still gets one try. A
    // file that opens counts as complete: the writer has to put it in place whole.
    if (FILE* probe = ::fopen(path.c_str(), "rb")) {
      ::fclose(probe);
      return readFileBytes(path);
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<RecordedRun> parseRecord(const std::string& contents) {
  std::istringstream in(contents);
  RecordedRun run;
  std::string pid;
  // Both lines must be there, though the second may be empty. For example "412\n3
  // 5\nprogram\0one\0" gives process 412, descriptors "3 5" and the arguments "program" and "one";
  // the last terminator adds no empty argument.
  if (!std::getline(in, pid) || !std::getline(in, run.inheritedDescriptors)) return std::nullopt;
  run.processId = std::stoi(pid);
  for (std::string argument; std::getline(in, argument, '\0');) run.arguments.push_back(argument);
  return run;
}

std::optional<RecordedRun> waitForRecord(const std::string& output,
                                         std::chrono::milliseconds limit) {
  const std::optional<std::string> contents = waitForFile(output, limit);
  return contents ? parseRecord(*contents) : std::nullopt;
}

#ifdef _WIN32
void waitForProcessEnd(int32_t processId, std::chrono::milliseconds limit) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(processId));
  if (!process) return;  // ended already
  ::WaitForSingleObject(process, static_cast<DWORD>(limit.count()));
  ::CloseHandle(process);
}

bool descriptorIsOpen(int descriptor) {
  DWORD flags = 0;
  return ::GetHandleInformation(LongToHandle(descriptor), &flags) != FALSE;
}

bool descriptorPassesToPrograms(int descriptor) {
  DWORD flags = 0;
  return ::GetHandleInformation(LongToHandle(descriptor), &flags) && (flags & HANDLE_FLAG_INHERIT);
}

bool moduleIsLoaded(const std::string& path) {
  HMODULE module = nullptr;
  const std::u16string wide = windowsPath(path);
  return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<const wchar_t*>(wide.c_str()), &module) != FALSE;
}
#else
bool descriptorIsOpen(int descriptor) {
  return ::fcntl(descriptor, F_GETFD) != -1;
}

bool descriptorPassesToPrograms(int descriptor) {
  const int flags = ::fcntl(descriptor, F_GETFD);
  return flags != -1 && !(flags & FD_CLOEXEC);
}

bool moduleIsLoaded(const std::string& path) {
  // RTLD_NOLOAD gives a handle only for a module already loaded, but it still counts as a
  // reference, which dlclose gives back.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (module) ::dlclose(module);
  return module != nullptr;
}
#endif

std::string baseName(const std::string& path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
  return path.substr(path.rfind('/') + 1);
}

}  // namespace mrv::test

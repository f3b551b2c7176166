// Started by the startProcess tests. Writes to the file named by MRV_ARGV_RECORD: its pid, a
// line; the descriptors above 2 it inherited, a line; then every argv entry followed by a NUL.
// The file appears complete or not at all.
//
// On Windows a program gets one command line and splits it itself: the entries are what
// CommandLineToArgvW makes of it. Handles are inherited without a list to look at, so the test
// names one in MRV_INHERIT_PROBE (a handle of a file called mrv-inherit-probe); the line holds it
// when it is open here.
#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

#ifdef _WIN32
std::string utf8(const wchar_t* text) {
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(bytes > 0 ? bytes : 1, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], bytes, nullptr, nullptr);
  out.pop_back();
  return out;
}

std::string inheritedDescriptors() {
  const char* probe = ::getenv("MRV_INHERIT_PROBE");
  if (!probe) return "";
  const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(::strtoull(probe, 0, 10)));
  wchar_t path[1024] = {};
  const DWORD length = ::GetFinalPathNameByHandleW(handle, path, 1024, FILE_NAME_NORMALIZED);
  const std::wstring name = L"mrv-inherit-probe";
  const bool isProbe =
      length > name.size() && length < 1024 && std::wstring(path + length - name.size()) == name;
  return isProbe ? probe : "";
}

std::vector<std::string> arguments(int, char**) {
  int count = 0;
  wchar_t** split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 0; split && i < count; ++i) out.push_back(utf8(split[i]));
  ::LocalFree(split);
  return out;
}

unsigned long processId() {
  return ::GetCurrentProcessId();
}

bool replace(const std::string& from, const std::string& to) {
  return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}
#else
std::string inheritedDescriptors() {
  std::string list;
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return "?";
  while (const dirent* entry = ::readdir(folder)) {
    const int fd = ::atoi(entry->d_name);
    if (fd > 2 && fd != ::dirfd(folder))
      list += std::string(list.empty() ? "" : " ") + entry->d_name;
  }
  ::closedir(folder);
  return list;
}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

unsigned long processId() {
  return static_cast<unsigned long>(::getpid());
}

bool replace(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const char* record = ::getenv("MRV_ARGV_RECORD");
  if (!record) return 2;
  std::string contents = std::to_string(processId()) + "\n" + inheritedDescriptors() + "\n";
  for (const std::string& argument : arguments(argc, argv))
    contents.append(argument).push_back('\0');
  // One part file per process: several runs may record at once.
  const std::string part = std::string(record) + ".part." + std::to_string(processId());
  FILE* out = ::fopen(part.c_str(), "wb");
  if (!out) return 3;
  const bool written = ::fwrite(contents.data(), 1, contents.size(), out) == contents.size();
  if (::fclose(out) != 0 || !written) return 4;
  return replace(part, record) ? 0 : 5;
}

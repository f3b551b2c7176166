// Windows form: wine's own kernel32 exports translate between its drives and Linux paths.
#include <windows.h>

#include <fstream>
#include <sstream>

#include "LinuxHost.h"
#include "mrv/platform/Text.h"

namespace mrv::test::e2e {

namespace {

// Both return a copy from the process heap.
using UnixFileName = char*(CDECL*)(const WCHAR*);
using DosFileName = WCHAR*(CDECL*)(const char*);

template <typename Function>
Function wineExport(const char* name) {
  const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  if (!kernel32) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(kernel32, name)));
}

UnixFileName unixFileName() {
  static const UnixFileName function = wineExport<UnixFileName>("wine_get_unix_file_name");
  return function;
}

DosFileName dosFileName() {
  static const DosFileName function = wineExport<DosFileName>("wine_get_dos_file_name");
  return function;
}

}  // namespace

bool LinuxHost::available() {
  return unixFileName() && dosFileName();
}

std::optional<std::string> LinuxHost::path(const std::string& path) {
  if (!unixFileName()) return std::nullopt;
  const std::u16string wide = platform::utf8ToUtf16(path);
  char* translated = unixFileName()(reinterpret_cast<const WCHAR*>(wide.c_str()));
  if (!translated) return std::nullopt;
  std::string result(translated);
  ::HeapFree(::GetProcessHeap(), 0, translated);
  return result;
}

std::optional<std::string> LinuxHost::testPath(const std::string& linuxPath) {
  if (!dosFileName()) return std::nullopt;
  WCHAR* translated = dosFileName()(linuxPath.c_str());
  if (!translated) return std::nullopt;
  std::string result = platform::utf16ToUtf8(reinterpret_cast<const char16_t*>(translated));
  ::HeapFree(::GetProcessHeap(), 0, translated);
  return result;
}

// Wine opens the file on the Linux side in its server, which runs as the same user as the
// test's own process: either way the effective user id is the one the programs get.
bool LinuxHost::runsAsRoot() {
  const std::optional<std::string> status = testPath("/proc/self/status");
  if (!status) return false;
  std::ifstream file(*status, std::ios::binary);
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream ids(line.substr(4));
    long real = -1;
    long effective = -1;
    ids >> real >> effective;
    return effective == 0;
  }
  return false;
}

}  // namespace mrv::test::e2e

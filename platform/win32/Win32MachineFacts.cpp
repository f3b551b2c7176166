/*
 * Answers questions about the Windows machine: its identifier from the registry, the default
 * folders for program, data and logs, and the split of a time into UTC parts. The paths start from
 * either this module's folder or the ProgramData variable, read as UTF-16 and turned into UTF-8 by
 * narrow. A failed module or registry lookup yields an empty string, while ProgramData has a fixed
 * fallback.
 */
#include <windows.h>

#include <algorithm>
#include <ctime>

#include "mrv/platform/MachineFacts.h"
#include "mrv/platform/Text.h"

namespace mrv::platform {

namespace {

std::string narrow(const wchar_t* text, size_t length) {
  return utf16ToUtf8(std::u16string(text, text + length));
}

// The folder of the module this code is linked into: the product keeps its modules together.
std::string moduleFolder() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&moduleFolder), &self)) {
    return std::string();
  }
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(self, path, sizeof path / sizeof path[0]);
  // A truncated path comes back with the full buffer size as its length, so that counts as failure
  // too.
  if (length == 0 || length >= sizeof path / sizeof path[0]) return std::string();
  std::wstring folder(path, length);
  // With no separator find_last_of gives npos; min turns that into the size, and nothing is
  // erased.
  folder.erase(std::min(folder.find_last_of(L"\\/"), folder.size()));
  return narrow(folder.data(), folder.size());
}

std::string programDataFolder() {
  wchar_t folder[MAX_PATH * 4];
  const DWORD length =
      GetEnvironmentVariableW(L"ProgramData", folder, sizeof folder / sizeof folder[0]);
  if (length == 0 || length >= sizeof folder / sizeof folder[0]) return "C:\\ProgramData";
  return narrow(folder, length);
}

}  // namespace

std::vector<std::string> machineIdFiles() {
  return {};
}

std::string machineGuid() {
  HKEY key = nullptr;
  // The 64-bit view: a 32-bit process would otherwise read a redirected key without the value.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0,
                    KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    return std::string();
  }
  wchar_t value[128] = {};
  DWORD type = 0;
  // One element stays zero whatever the registry returns: 254 of the 256 bytes are offered.
  DWORD size = sizeof value - sizeof value[0];
  const LSTATUS status =
      RegQueryValueExW(key, L"MachineGuid", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return std::string();
  // The size counts bytes: 74 bytes give 37 units, and dropping the terminator leaves 36.
  size_t length = size / sizeof value[0];
  while (length > 0 && value[length - 1] == L'\0') --length;
  return narrow(value, length);
}

std::string defaultProgramFolder() {
  return moduleFolder();
}
std::string defaultDataFolder() {
  return programDataFolder() + "\\Marvo";
}
std::string defaultLogFolder() {
  return programDataFolder() + "\\Marvo\\Logs";
}
// Beside the modules: only the installer may write the program folder.
std::string defaultTrustedKeyPath() {
  return moduleFolder() + "\\trusted-key.pem";
}

bool utcParts(int64_t seconds, std::tm* parts) {
  const __time64_t when = seconds;
  return _gmtime64_s(parts, &when) == 0;
}

}  // namespace mrv::platform

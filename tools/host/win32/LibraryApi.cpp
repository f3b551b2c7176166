#include "LibraryApi.h"

#include <stdlib.h>
#include <windows.h>

#include <string>

namespace mrv::host {

namespace {

constexpr const char* kLibraryName = "mrvstrupdate.dll";

std::string systemMessage(DWORD error) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 ? std::string(text, length) : std::string();
  ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "system error";
  return message + " (error " + std::to_string(error) + ")";
}

// A path with a folder in it, made absolute, so the loader looks for the modules the library
// imports beside it first (LOAD_WITH_ALTERED_SEARCH_PATH takes only absolute paths); a bare
// name is left to the loader's own search.
std::string fullPathOf(const std::string& path) {
  if (path.find_first_of("\\/:") == std::string::npos) return std::string();
  char full[MAX_PATH * 4];
  const DWORD length = ::GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return length > 0 && length < sizeof full ? std::string(full, length) : std::string();
}

HMODULE load(const std::string& path) {
  // No "cannot find" box for a module the library imports: the error is reported instead.
  DWORD savedMode = 0;
  ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &savedMode);
  const std::string full = fullPathOf(path);
  HMODULE module = full.empty()
                       ? ::LoadLibraryA(path.c_str())
                       : ::LoadLibraryExA(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD error = ::GetLastError();
  ::SetThreadErrorMode(savedMode, nullptr);
  ::SetLastError(error);
  return module;
}

std::string programFolder() {
  char path[MAX_PATH * 4];
  const DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return std::string();
  const std::string self(path, length);
  const size_t separator = self.find_last_of("\\/");
  return separator == std::string::npos ? std::string() : self.substr(0, separator);
}

}  // namespace

bool LibraryApi::open(const std::string& path, std::string* error) {
  const HMODULE module = load(path);
  if (!module) {
    *error = "cannot load " + path + ": " + systemMessage(::GetLastError());
    return false;
  }
  const std::string missing = resolveWith([module](const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(module, name));
  });
  const bool all = missing.empty();
  if (!all) {
    *error = path + " is not the streaming-update library: it lacks " + missing;
    ::FreeLibrary(module);
  }
  return all;
}

const char* LibraryApi::fileName() {
  return kLibraryName;
}

std::string LibraryApi::defaultPath() {
  const std::string folder = programFolder();
  if (folder.empty()) return kLibraryName;
  const std::string candidate = folder + "\\" + kLibraryName;
  return ::GetFileAttributesA(candidate.c_str()) != INVALID_FILE_ATTRIBUTES ? candidate
                                                                            : kLibraryName;
}

// _putenv, not SetEnvironmentVariable: the library reads the C runtime's copy (getenv), which
// _putenv keeps in step with the system's.
void LibraryApi::setEnvironment(const char* name, const std::string& value) {
  ::_putenv((std::string(name) + "=" + value).c_str());
}

}  // namespace mrv::host

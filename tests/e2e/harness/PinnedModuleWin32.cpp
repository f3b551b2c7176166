/*
 * Turns the UTF-8 path into a full path with backslashes, loads the module from it, pins it, and
 * only then keeps the handle and refreshes the import patches. When loading or pinning fails, the
 * handle stays null and the error text is set, so symbol() returns null and the destructor frees
 * nothing.
 */
#include <windows.h>

#include <algorithm>

#include "PinnedModule.h"
#include "doubles/ImportPatcher.h"
#include "mrv/platform/Text.h"

namespace mrv::test::e2e {

namespace {

std::wstring wide(const std::string& text) {
  const std::u16string units = platform::utf8ToUtf16(text);
  return std::wstring(units.begin(), units.end());
}

// A build path such as "/work/build/bin/x.dll" names a file on the current drive.
std::wstring fullPath(const std::string& path) {
  std::wstring native = wide(path);
  std::replace(native.begin(), native.end(), L'/', L'\\');
  // The sizing call counts the terminating null and the filling call does not: C:\a.dll gives 9,
  // then 8, so the resize drops the null. A failed second call leaves the string empty, and the
  // unexpanded path is used.
  const DWORD size = ::GetFullPathNameW(native.c_str(), 0, nullptr, nullptr);
  if (size == 0) return native;
  std::wstring full(size, L'\0');
  const DWORD written = ::GetFullPathNameW(native.c_str(), size, full.data(), nullptr);
  full.resize(written < size ? written : 0);
  return full.empty() ? native : full;
}

std::string lastErrorText(const char* what) {
  return std::string(what) + " failed with error " + std::to_string(::GetLastError());
}

}  // namespace

PinnedModule::PinnedModule(const std::string& path) {
  const std::wstring full = fullPath(path);
  HMODULE module = ::LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) {
    error_ = lastErrorText("LoadLibraryEx") + " for " + path;
    return;
  }
  HMODULE pinned = nullptr;
  // With FROM_ADDRESS the name argument is read as an address inside the module, which its handle
  // is.
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(module), &pinned)) {
    error_ = lastErrorText("GetModuleHandleEx") + " for " + path;
    ::FreeLibrary(module);
    return;
  }
  handle_ = module;
  ImportPatcher::refresh();
}

PinnedModule::~PinnedModule() {
  if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void* PinnedModule::symbol(const char* name) const {
  return handle_ ? reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name))
                 : nullptr;
}

}  // namespace mrv::test::e2e

/*
 * Asks Windows for the path behind an open handle and shortens prefixed paths where the plain form
 * fits.
 */
#include "Win32FilePaths.h"

namespace mrv::platform::win32 {

namespace {

constexpr wchar_t kLongPrefix[] = L"\\\\?\\";
constexpr wchar_t kLongUncPrefix[] = L"\\\\?\\UNC\\";

bool startsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::char_traits<wchar_t>::length(prefix), prefix) == 0;
}

}  // namespace

std::wstring finalPathOf(HANDLE file) {
  constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  const DWORD needed = ::GetFinalPathNameByHandleW(file, nullptr, 0, kFlags);
  if (needed == 0) return std::wstring();
  std::wstring path(needed, L'\0');
  // The first call counted the terminating null, this one does not, so success means less than
  // `needed`; a path that grew in between yields an empty string.
  const DWORD length = ::GetFinalPathNameByHandleW(file, &path[0], needed, kFlags);
  path.resize(length < needed ? length : 0);
  return path;
}

std::wstring withoutLongPrefix(const std::wstring& path) {
  std::wstring plain;
  // Tested first, because it begins with the shorter prefix too: "\\?\UNC\server\share" becomes
  // "\\server\share".
  if (startsWith(path, kLongUncPrefix)) {
    plain = L"\\\\" + path.substr(std::char_traits<wchar_t>::length(kLongUncPrefix));
  } else if (startsWith(path, kLongPrefix)) {
    plain = path.substr(std::char_traits<wchar_t>::length(kLongPrefix));
  } else {
    return path;
  }
  return plain.size() < MAX_PATH ? plain : path;
}

}  // namespace mrv::platform::win32

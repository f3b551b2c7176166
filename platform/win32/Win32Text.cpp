#include <windows.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "mrv/platform/Text.h"

namespace mrv::platform {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

// The conversion functions count in int.
int checkedLength(size_t length) {
  if (length > static_cast<size_t>(INT_MAX)) throw std::length_error("text too long to convert");
  return static_cast<int>(length);
}

// Without MB_ERR_INVALID_CHARS, bytes that do not decode become U+FFFD (UTF-8) or the code
// page's default character.
std::u16string toUtf16(UINT codePage, std::string_view bytes) {
  std::u16string out;
  if (bytes.empty()) return out;
  const int length = checkedLength(bytes.size());
  const int units = ::MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
  if (units <= 0) return out;
  out.resize(static_cast<size_t>(units));
  const int written = ::MultiByteToWideChar(codePage, 0, bytes.data(), length,
                                            reinterpret_cast<wchar_t*>(&out[0]), units);
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return out;
}

std::string fromUtf16(UINT codePage, DWORD flags, const char* fallback, std::u16string_view text) {
  std::string out;
  if (text.empty()) return out;
  const int length = checkedLength(text.size());
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int bytes =
      ::WideCharToMultiByte(codePage, flags, wide, length, nullptr, 0, fallback, nullptr);
  if (bytes <= 0) return out;
  out.resize(static_cast<size_t>(bytes));
  const int written =
      ::WideCharToMultiByte(codePage, flags, wide, length, &out[0], bytes, fallback, nullptr);
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return out;
}

}  // namespace

// The ANSI code page is the system's (GetACP): 1252 on western systems, a double-byte one on
// some, where a character may take two bytes.
std::u16string ansiToUtf16(std::string_view bytes) {
  return toUtf16(CP_ACP, bytes);
}

std::string utf16ToAnsi(std::u16string_view text) {
  // Best fit would turn characters the code page lacks into look-alikes ('A' for U+0100, '"'
  // for a fullwidth quote) that mean something else to a parser; they become '?'. A UTF-8
  // system code page takes neither the flag nor a default character.
  if (::GetACP() == CP_UTF8) return fromUtf16(CP_UTF8, 0, nullptr, text);
  return fromUtf16(CP_ACP, WC_NO_BEST_FIT_CHARS, "?", text);
}

std::u16string utf8ToUtf16(std::string_view bytes) {
  return toUtf16(CP_UTF8, bytes);
}

std::string utf16ToUtf8(std::u16string_view text) {
  return fromUtf16(CP_UTF8, 0, nullptr, text);
}

size_t textLength(const char16_t* text) {
  return text ? std::char_traits<char16_t>::length(text) : 0;
}

std::u16string toText(const char16_t* text) {
  return text ? std::u16string(text) : std::u16string();
}

// Windows takes either separator, but after a "\\?\" prefix only the backslash.
std::string nativePath(std::u16string_view path) {
  std::string out = utf16ToUtf8(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

}  // namespace mrv::platform

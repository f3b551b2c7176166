// Code-page conversion between UTF-16 and the system's ANSI code page, UTF-8, and native paths.
// On POSIX the ANSI code page is Windows-1252; on Windows it is the system's (GetACP), which may
// be a double-byte one (932, 936, 949, 950).
#pragma once

#include <string>
#include <string_view>

namespace mrv::platform {

// Bytes in the ANSI code page to UTF-16. In Windows-1252 every byte gives one code unit; in a
// double-byte code page a lead byte and the byte after it give one, so the lengths differ.
std::u16string ansiToUtf16(std::string_view bytes);
// UTF-16 to the ANSI code page; units without a mapping become '?'.
std::string utf16ToAnsi(std::u16string_view text);
// UTF-8 to UTF-16; malformed sequences become U+FFFD.
std::u16string utf8ToUtf16(std::string_view bytes);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

// Length of a NUL-terminated UTF-16 text; 0 for null.
size_t textLength(const char16_t* text);
// A NUL-terminated UTF-16 text as a string; empty for null.
std::u16string toText(const char16_t* text);

// The path in the form the operating system takes: UTF-8, with every backslash a folder
// separator.
std::string nativePath(std::u16string_view path);

}  // namespace mrv::platform

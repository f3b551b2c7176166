/*
 * Turns UTF-16 text into file bytes by shifting and masking each unit, so the result does not
 * depend on the host's byte order, with the matching mark in front.
 */
#include "IniFileBytes.h"

namespace mrv::test {
namespace {

std::string utf16Bytes(std::u16string_view text, bool bigEndian) {
  std::string bytes;
  for (const char16_t unit : text) {
    // U+20AC splits into low AC and high 20.
    const char low = static_cast<char>(unit & 0xFF);
    const char high = static_cast<char>(unit >> 8);
    bytes.push_back(bigEndian ? high : low);
    bytes.push_back(bigEndian ? low : high);
  }
  return bytes;
}

}  // namespace

std::string utf16LeBytes(std::u16string_view text, bool withMark) {
  return (withMark ? std::string("\xFF\xFE") : std::string()) + utf16Bytes(text, false);
}

std::string utf16BeBytes(std::u16string_view text) {
  return std::string("\xFE\xFF") + utf16Bytes(text, true);
}

}  // namespace mrv::test

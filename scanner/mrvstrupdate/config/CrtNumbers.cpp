/*
 * Both parsers share one step that moves `at` past white space and a sign, then gather digits from
 * there and apply the sign last. Each index is checked against the size of the view, so the text
 * needs no terminator.
 */
#include "config/CrtNumbers.h"

#include <limits>

namespace mrv::strupdate {

namespace {

bool isSpace(char16_t c) {
  return c == u' ' || (c >= u'\t' && c <= u'\r');
}

int hexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Skips white space and a sign; true when the sign was a minus.
bool skipSpaceAndSign(std::u16string_view text, size_t& at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
    negative = text[at] == u'-';
    ++at;
  }
  return negative;
}

}  // namespace

int32_t crtWideToInt(std::u16string_view text) {
  size_t at = 0;
  const bool negative = skipSpaceAndSign(text, at);
  // The negative side reaches one further, 2147483648 against 2147483647. In 64 bits the minimum
  // can be negated without overflow, and "-2147483648" is read exactly.
  const int64_t limit = negative ? -int64_t{std::numeric_limits<int32_t>::min()}
                                 : std::numeric_limits<int32_t>::max();
  int64_t magnitude = 0;
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
    magnitude = magnitude * 10 + (text[at] - u'0');
    // Checking after each digit keeps the magnitude below about ten times the limit, so the 64-bit
    // product cannot overflow however long the text is.
    if (magnitude > limit) {
      magnitude = limit;
      break;
    }
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

uint64_t crtWideToUint64Hex(std::u16string_view text) {
  size_t at = 0;
  const bool negative = skipSpaceAndSign(text, at);
  if (at + 1 < text.size() && text[at] == u'0' && (text[at + 1] == u'x' || text[at + 1] == u'X')) {
    at += 2;
  }
  uint64_t value = 0;
  for (; at < text.size() && hexDigitValue(text[at]) >= 0; ++at) {
    // With any of the top four bits in use, another shift would lose a digit. Sixteen significant
    // digits fit; a seventeenth gives all ones, even after a minus. Leading zeros do not count.
    if (value >> 60 != 0) return ~0ull;
    value = value << 4 | static_cast<uint64_t>(hexDigitValue(text[at]));
  }
  // Negation wraps modulo 2^64, so "-1" gives 0xFFFFFFFFFFFFFFFF.
  return negative ? 0 - value : value;
}

}  // namespace mrv::strupdate

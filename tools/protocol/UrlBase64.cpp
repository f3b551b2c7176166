/*
 * Encodes and decodes base64 by moving bits between groups of three bytes and four characters.
 * Both encoders share one routine and differ in the alphabet they pass. Decoding picks a lookup
 * table by form, lets stripPadding() check the length and remove the '=' signs, and then turns the
 * remaining characters into bytes. Because the padding is checked first, the decoding loop can end
 * with 0, 2 or 3 characters left over, but not with 1.
 */
#include "protocol/UrlBase64.h"

#include <array>
#include <cstdint>

namespace mrv::protocol {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr int8_t kNotBase64 = -1;

std::string encodeWith(std::string_view bytes, const char* alphabet) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    // The casts stop bytes of 0x80 and above from being sign-extended into their neighbours. "Man"
    // is 0x4D616E and gives "TWFu".
    const uint32_t group =
        (uint8_t(bytes[at]) << 16) | (uint8_t(bytes[at + 1]) << 8) | uint8_t(bytes[at + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) text += alphabet[(group >> shift) & 63];
  }
  const size_t rest = bytes.size() - at;
  if (rest == 0) return text;
  // One or two bytes are left; the missing ones count as zero bits and '=' fills the group to
  // four. "M" gives "TQ==", "Ma" gives "TWE=".
  uint32_t group = uint8_t(bytes[at]) << 16;
  if (rest == 2) group |= uint8_t(bytes[at + 1]) << 8;
  text += alphabet[(group >> 18) & 63];
  text += alphabet[(group >> 12) & 63];
  text += rest == 2 ? alphabet[(group >> 6) & 63] : '=';
  text += '=';
  return text;
}

// Maps each byte value to its 6 bits, or to -1 outside the alphabet. In the lenient form both '-'
// and '+' give 62, and both '_' and '/' give 63.
std::array<int8_t, 256> valueTable(Base64Form form) {
  std::array<int8_t, 256> table;
  table.fill(kNotBase64);
  for (int i = 0; i < 64; ++i) {
    table[uint8_t(kUrl[i])] = int8_t(i);
    if (form == Base64Form::Lenient) table[uint8_t(kStandard[i])] = int8_t(i);
  }
  return table;
}

std::string describeAt(const char* what, size_t offset) {
  return std::string(what) + " at offset " + std::to_string(offset);
}

std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Checks where '=' may stand and strips it; the data part is what remains.
bool stripPadding(std::string_view& text, Base64Form form, std::string& error) {
  const size_t firstPad = text.find('=');
  const size_t data = firstPad == std::string_view::npos ? text.size() : firstPad;
  const size_t padding = text.size() - data;
  if (text.find_first_not_of('=', data) != std::string_view::npos) {
    error = describeAt("'=' inside the text", firstPad);
    return false;
  }
  // `padding` is 0 when there is no '=', so `firstPad` is a real offset whenever this fails. "QQ="
  // is refused: with padding present, the whole length must be a multiple of 4.
  if (padding > 2 || (padding > 0 && text.size() % 4 != 0)) {
    error = describeAt("misplaced '=' padding", firstPad);
    return false;
  }
  if (form == Base64Form::UrlStrict && text.size() % 4 != 0) {
    error = "length " + std::to_string(text.size()) + " is not a multiple of 4 (padding missing)";
    return false;
  }
  text = text.substr(0, data);
  // One character carries 6 bits, too few for a byte. Only the lenient form gets here with such a
  // length, as with "QUJDR"; the strict checks above already exclude it.
  if (data % 4 == 1) {
    error = "length " + std::to_string(data) + " leaves a lone character at the end";
    return false;
  }
  return true;
}

}  // namespace

std::string encodeUrlBase64(std::string_view bytes) {
  return encodeWith(bytes, kUrl);
}

std::string encodeBase64(std::string_view bytes) {
  return encodeWith(bytes, kStandard);
}

bool decodeBase64(std::string_view text, Base64Form form, std::string& bytes, std::string& error) {
  static const std::array<int8_t, 256> strict = valueTable(Base64Form::UrlStrict);
  static const std::array<int8_t, 256> lenient = valueTable(Base64Form::Lenient);
  const auto& table = form == Base64Form::UrlStrict ? strict : lenient;
  // Error offsets then count from the trimmed text, not from what was passed in.
  if (form == Base64Form::Lenient) text = trimmed(text);
  if (!stripPadding(text, form, error)) return false;
  bytes.clear();
  bytes.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int count = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    const int8_t value = table[uint8_t(text[at])];
    if (value == kNotBase64) {
      error = describeAt("character not in the base64 alphabet", at);
      // Reached in the strict form only, since the lenient table accepts both characters.
      if (text[at] == '+' || text[at] == '/') error += " ('+' and '/' are written '-' and '_')";
      return false;
    }
    bits = (bits << 6) | uint32_t(value);
    if (++count == 4) {
      // `bits` holds 24 bits here and each conversion keeps the low 8 of the shifted value.
      bytes += char(bits >> 16);
      bytes += char(bits >> 8);
      bytes += char(bits);
      bits = 0;
      count = 0;
    }
  }
  // Two characters hold 12 bits, one byte and 4 filler bits: "QQ" is 1040, and 1040 >> 4 is 65,
  // 'A'. Three hold 18 bits, two bytes and 2 filler bits: "QUI" gives "AB".
  if (count == 2) bytes += char(bits >> 4);
  if (count == 3) {
    bytes += char(bits >> 10);
    bytes += char(bits >> 2);
  }
  return true;
}

}  // namespace mrv::protocol

// Raw wire bytes written and shown as spaced hex ("08 03"), so a failure reads like a wire dump.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace mrv::test {

// "08 03 10" -> the three raw bytes; spaces are optional.
inline std::string Bytes(const std::string& hex) {
  std::string raw;
  std::string digits;
  for (char c : hex) {
    if (c == ' ') continue;
    digits.push_back(c);
    if (digits.size() == 2) {
      raw.push_back(static_cast<char>(std::stoi(digits, nullptr, 16)));
      digits.clear();
    }
  }
  if (!digits.empty()) throw std::invalid_argument("odd number of hex digits: " + hex);
  return raw;
}

inline std::string Hex(const std::string& raw) {
  std::string hex;
  char byte[4];
  for (unsigned char c : raw) {
    std::snprintf(byte, sizeof byte, hex.empty() ? "%02X" : " %02X", c);
    hex += byte;
  }
  return hex;
}

inline std::string Varint(uint64_t value) {
  std::string raw;
  while (value >= 0x80) {
    raw.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  raw.push_back(static_cast<char>(value));
  return raw;
}

// A length-delimited field (wire type 2) holding `body`.
inline std::string Nested(int field, const std::string& body) {
  return Varint(static_cast<uint64_t>(field) << 3 | 2) + Varint(body.size()) + body;
}

}  // namespace mrv::test

/*
 * Converts IPv4 addresses between dotted text and 32-bit numbers, for either order of the octets.
 */
#include "protocol/Ipv4Text.h"

namespace mrv::protocol {

std::string ipv4FirstOctetHigh(uint32_t value) {
  return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 255) + "." +
         std::to_string((value >> 8) & 255) + "." + std::to_string(value & 255);
}

std::string ipv4FirstOctetLow(uint32_t value) {
  const uint32_t swapped =
      (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
  return ipv4FirstOctetHigh(swapped);
}

bool parseIpv4(std::string_view text, uint32_t& firstOctetHigh) {
  uint32_t result = 0;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
    size_t digits = 0;
    uint32_t value = 0;
    // Reads up to four digits so that "1234" is seen as too long, while value stays far from
    // overflow.
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') {
      value = value * 10 + uint32_t(text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    text.remove_prefix(digits);
    result = (result << 8) | value;
  }
  // Set even when text is left over, so use it only after true.
  firstOctetHigh = result;
  return text.empty();
}

}  // namespace mrv::protocol

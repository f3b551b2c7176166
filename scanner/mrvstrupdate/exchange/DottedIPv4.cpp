#include "exchange/DottedIPv4.h"

#include <cstring>

namespace mrv::strupdate {
namespace {

// Shorter texts are refused, seven-byte addresses such as "1.2.3.4" included.
constexpr size_t kMinimumLength = 8;
constexpr int kDotCount = 3;
// A digit that arrives at this place value or above is a group's fourth.
constexpr unsigned kPlaceLimit = 1000;

}  // namespace

bool parseDottedIPv4(const char* text, uint8_t out[4]) {
  if (text == nullptr) return false;
  const size_t length = std::strlen(text);
  if (length < kMinimumLength) return false;

  // Scanned from the end, so a dot closes the group to its right and the last group lands in
  // byte 3 first.
  uint8_t bytes[4] = {};
  uint8_t group = 0;
  unsigned place = 1;
  int dots = 0;
  for (size_t at = length; at-- > 0;) {
    const char c = text[at];
    if (c >= '0' && c <= '9') {
      if (place >= kPlaceLimit) return false;
      group = static_cast<uint8_t>(group + (c - '0') * place);
      place *= 10;
    } else if (c == '.') {
      if (++dots > kDotCount) return false;
      bytes[4 - dots] = group;
      group = 0;
      place = 1;
    } else {
      return false;
    }
  }
  if (dots != kDotCount) return false;
  bytes[0] = group;
  std::memcpy(out, bytes, sizeof bytes);
  return true;
}

}  // namespace mrv::strupdate

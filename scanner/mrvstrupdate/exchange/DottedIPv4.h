// Turns the dotted address texts the HTTP library reports into four bytes.
#pragma once

#include <cstdint>

namespace mrv::strupdate {

// Parses a NUL-terminated dotted IPv4 text of exactly four groups into out[0..3], out[0] taking
// the first group. Fails (false) for null, for texts shorter than 8 bytes, for any byte other
// than a digit or '.', for a group of four or more digits and for other than three dots. A
// group is taken modulo 256 without a range check ("300" gives 44) and an empty group gives 0.
// out is written only on success. Thread-safe.
bool parseDottedIPv4(const char* text, uint8_t out[4]);

}  // namespace mrv::strupdate

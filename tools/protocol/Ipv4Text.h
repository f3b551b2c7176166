// Dotted IPv4 texts for the two orders the schema uses: `ipv4_servers` holds the first octet in
// the most significant byte, `local_ip` in the least significant. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mrv::protocol {

// a.b.c.d with `a` taken from the most significant byte.
std::string ipv4FirstOctetHigh(uint32_t value);
// a.b.c.d with `a` taken from the least significant byte.
std::string ipv4FirstOctetLow(uint32_t value);
// Parses "a.b.c.d" (each 0..255, digits only) into the first-octet-high form.
bool parseIpv4(std::string_view text, uint32_t& firstOctetHigh);

}  // namespace mrv::protocol

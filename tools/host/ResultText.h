// The meaning of a result code returned by one of the library's exports, for messages.
#pragma once

#include <cstdint>
#include <string>

namespace mrv::host {

// "ok", "out of memory", ..., "transfer error 7" for 11207; "unknown result" for anything else.
std::string describeResult(int32_t code);

}  // namespace mrv::host

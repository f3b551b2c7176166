// Stream time stamps on the wire: whole seconds since 2012-01-01 00:00:00 UTC. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace mrv::protocol {

constexpr int64_t kWireEpochUnixSeconds = 1325376000;  // 2012-01-01T00:00:00Z

int64_t wireSecondsNow();
// "2024-05-01T12:00:00Z"
std::string wireSecondsText(int64_t wireSeconds);
// The wall clock as "2024-05-01T12:00:00.123Z", for log lines.
std::string utcNowText();

}  // namespace mrv::protocol

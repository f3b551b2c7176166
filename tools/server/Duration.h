// Durations as written on the command line and in scenario files: a whole number followed by
// ms, s, m or h ("250ms", "30s", "5m"); a bare 0 is accepted. Pure functions; thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace mrv::server {

using Millis = std::chrono::milliseconds;

bool parseDuration(std::string_view text, Millis& duration, std::string& error);
// "250ms", "30s": the largest unit that shows the value exactly.
std::string durationText(Millis duration);

}  // namespace mrv::server

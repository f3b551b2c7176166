// The pieces of an event-log line and its append to events.log. Free functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mrv::kob {

constexpr int kInsertCount = 4;

// `format` with every %1..%4 replaced by inserts[0..3], in one pass: a %n that an insert
// brings in stays as it is. Any other '%' is kept.
std::u16string expandInserts(std::u16string_view format, const std::u16string* inserts);

// "<time> type=<eventType> <text>\n" in UTF-8, the time UTC as 2024-01-31T12:34:56.789Z;
// CR and LF inside the text become spaces, so one event is one line.
std::string eventLine(uint32_t eventType, std::u16string_view text);

// Appends the line to the file with one write() on an O_APPEND descriptor, so lines of several
// threads and processes never interleave. Runtime result codes.
int32_t appendLine(const std::string& path, const std::string& line);

}  // namespace mrv::kob

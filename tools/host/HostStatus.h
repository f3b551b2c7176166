// What the host knows of the library's state: the status callback's last report and the
// counters of mrvStrGetStatus, and their texts for the status line and the summary.
#pragma once

#include <cstdint>
#include <string>

namespace mrv::host {

struct HostStatus {
  int32_t reported = -1;       // the callback's last value; -1 before the first call
  uint32_t reports = 0;        // callback calls so far
  int32_t active = 0;          // mrvStrGetStatus's active flag
  uint64_t lastPulseTime = 0;  // seconds since 1970; 0 is never
  uint32_t enginePulseCount = 0;
  uint32_t pulsesInserted = 0;
};

// "connection: connected (3 reports) | active 1 | last pulse: ... | engine pulses at install 5
// | inserted 3". When that is wider than `columns` (0: no limit), shorter labels, and at last
// none, so the values that change stay visible on a narrow terminal.
std::string formatStatus(const HostStatus& status, size_t columns = 0);
// "summary: connected yes, last pulse ..., engine pulses 5, pulses inserted 3"
std::string formatSummary(const HostStatus& status);
// "never" for 0, else "YYYY-MM-DD HH:MM:SS UTC".
std::string formatPulseTime(uint64_t secondsSince1970);

}  // namespace mrv::host

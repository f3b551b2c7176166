/*
 * Turns a HostStatus into the status line and the closing summary, without changing it. The status
 * line exists in three forms of falling width, and formatStatus tries them in turn against the
 * terminal's columns. Both texts show the pulse time through formatPulseTime.
 */
#include "HostStatus.h"

#include <cstdint>
#include <ctime>

#include "mrv/platform/MachineFacts.h"

namespace mrv::host {

namespace {

std::string connectionText(const HostStatus& status) {
  // Negative means the callback has not run yet; of the other values only 1 reads as connected.
  if (status.reported < 0) return "no report yet";
  const char* state = status.reported == 1 ? "connected" : "not connected";
  return std::string(state) + " (" + std::to_string(status.reports) +
         (status.reports == 1 ? " report)" : " reports)");
}

std::string shortConnection(const HostStatus& status) {
  if (status.reported < 0) return "-";
  return std::string(status.reported == 1 ? "yes" : "no") + " (" + std::to_string(status.reports) +
         ")";
}

// Widest first.
std::string statusForm(const HostStatus& status, int form) {
  const std::string pulse = formatPulseTime(status.lastPulseTime);
  const std::string engine = std::to_string(status.enginePulseCount);
  const std::string inserted = std::to_string(status.pulsesInserted);
  const std::string active = std::to_string(status.active);
  switch (form) {
    case 0:
      return "connection: " + connectionText(status) + " | active " + active +
             " | last pulse: " + pulse + " | engine pulses at install " + engine + " | inserted " +
             inserted;
    case 1:
      return "conn " + shortConnection(status) + " | act " + active + " | pulse " + pulse +
             " | eng " + engine + " | ins " + inserted;
    // With reported 1, reports 3, active 1, no pulse, 5 engine pulses and 3 inserted this gives
    // "yes (3) 1 | never | 5 | 3".
    default:
      return shortConnection(status) + " " + active + " | " + pulse + " | " + engine + " | " +
             inserted;
  }
}

}  // namespace

std::string formatPulseTime(uint64_t secondsSince1970) {
  if (secondsSince1970 == 0) return "never";
  std::tm parts{};
  char text[32];
  // The range test comes first because a larger value would turn negative in the cast. If any step
  // fails, the raw seconds are shown instead.
  if (secondsSince1970 > static_cast<uint64_t>(INT64_MAX) ||
      !platform::utcParts(static_cast<int64_t>(secondsSince1970), &parts) ||
      !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts)) {
    return std::to_string(secondsSince1970) + " s";
  }
  return text;
}

std::string formatStatus(const HostStatus& status, size_t columns) {
  constexpr int kNarrowest = 2;
  for (int form = 0; form < kNarrowest; ++form) {
    std::string text = statusForm(status, form);
    // Strictly less, so the last column stays free: at 80 columns a text of 79 characters fits and
    // one of 80 moves on to the next form.
    if (columns == 0 || text.size() < columns) return text;
  }
  // Returned without a width test, so it can still be wider than the terminal.
  return statusForm(status, kNarrowest);
}

// Takes the connection from the active flag, not from the callback's last value as the status line
// does.
std::string formatSummary(const HostStatus& status) {
  return std::string("summary: connected ") + (status.active == 1 ? "yes" : "no") +
         ", last pulse " + formatPulseTime(status.lastPulseTime) + ", engine pulses at install " +
         std::to_string(status.enginePulseCount) + ", pulses inserted " +
         std::to_string(status.pulsesInserted);
}

}  // namespace mrv::host

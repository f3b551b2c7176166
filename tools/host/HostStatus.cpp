#include "HostStatus.h"

#include <cstdint>
#include <ctime>

#include "mrv/platform/MachineFacts.h"

namespace mrv::host {

namespace {

std::string connectionText(const HostStatus& status) {
  if (status.reported < 0) return "no report yet";
  const char* state = status.reported == 1 ? "connected" : "not connected";
  return std::string(state) + " (" + std::to_string(status.reports) + " reports)";
}

}  // namespace

std::string formatPulseTime(uint64_t secondsSince1970) {
  if (secondsSince1970 == 0) return "never";
  std::tm parts{};
  char text[32];
  if (secondsSince1970 > static_cast<uint64_t>(INT64_MAX) ||
      !platform::utcParts(static_cast<int64_t>(secondsSince1970), &parts) ||
      !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts)) {
    return std::to_string(secondsSince1970) + " s";
  }
  return text;
}

std::string formatStatus(const HostStatus& status) {
  return "connection: " + connectionText(status) + " | active " + std::to_string(status.active) +
         " | last pulse: " + formatPulseTime(status.lastPulseTime) + " | engine pulses " +
         std::to_string(status.enginePulseCount) + " | inserted " +
         std::to_string(status.pulsesInserted);
}

std::string formatSummary(const HostStatus& status) {
  return std::string("summary: connected ") + (status.active == 1 ? "yes" : "no") +
         ", last pulse " + formatPulseTime(status.lastPulseTime) + ", engine pulses " +
         std::to_string(status.enginePulseCount) + ", pulses inserted " +
         std::to_string(status.pulsesInserted);
}

}  // namespace mrv::host

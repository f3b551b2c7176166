#include "HostStatus.h"

#include <time.h>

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
  const time_t when = static_cast<time_t>(secondsSince1970);
  struct tm parts {};
  char text[32];
  if (!::gmtime_r(&when, &parts) ||
      !::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts)) {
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

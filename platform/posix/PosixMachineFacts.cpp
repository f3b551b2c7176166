/*
 * Answers questions about the machine with fixed paths and an empty GUID, and splits a Unix time
 * into UTC calendar fields.
 */
#include <time.h>

#include "mrv/platform/MachineFacts.h"

namespace mrv::platform {

std::vector<std::string> machineIdFiles() {
  return {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

std::string machineGuid() {
  return std::string();
}

std::string defaultProgramFolder() {
  return "/opt/marvo";
}
std::string defaultDataFolder() {
  return "/var/opt/marvo";
}
std::string defaultLogFolder() {
  return "/var/log/marvo";
}
std::string defaultTrustedKeyPath() {
  return "/etc/marvo/trusted-key.pem";
}

// gmtime_r fills the caller's struct, so threads share no buffer; it fails when the year overflows
// tm_year.
bool utcParts(int64_t seconds, std::tm* parts) {
  const time_t when = static_cast<time_t>(seconds);
  return ::gmtime_r(&when, parts) != nullptr;
}

}  // namespace mrv::platform

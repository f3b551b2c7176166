/*
 * Hides which of two servers is being probed: port 0 for control selects the admin interface, and
 * another value the control port. Each question opens its own connection and keeps no state
 * between calls, while threads and memory come from /proc and need no answer from the server.
 */
#include "FleetServer.h"

#include <cstdio>
#include <cstring>

#include "AdminClient.h"
#include "ServerControl.h"

namespace mrv::bench {
namespace {

// A server busy with its fleet may not answer at all: the probe must go on.
constexpr long kAdminTimeoutSeconds = 2;

}  // namespace

int64_t FleetServer::held() {
  if (controlPort_ == 0) {
    AdminClient admin(port_, kAdminTimeoutSeconds);
    ServerCounts counts;
    return admin.status(counts) ? counts.held : -1;
  }
  ServerControl control;
  ServerStatus status;
  std::string error;
  // The status is asked for only once the connection is open; either failure gives -1.
  return control.open(controlPort_, error) && control.status(status) ? status.held : -1;
}

bool FleetServer::publish(int bytes) const {
  if (controlPort_ == 0) {
    AdminClient admin(port_);
    return admin.publish(std::string(static_cast<size_t>(bytes), 'f'));
  }
  ServerControl control;
  FanOut sent;
  std::string error;
  return control.open(controlPort_, error) && control.pulse(sent);
}

int64_t FleetServer::statusField(const char* name) const {
  const std::string path = "/proc/" + std::to_string(pid_) + "/status";
  FILE* status = std::fopen(path.c_str(), "r");
  if (status == nullptr) return -1;
  char line[256];
  long long value = -1;
  const size_t length = std::strlen(name);
  // A line such as "Threads:" followed by a tab and 12 yields 12, as sscanf skips the blank. The
  // colon in `name` keeps longer field names from matching.
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, name, length) == 0 && std::sscanf(line + length, "%lld", &value) == 1) {
      break;
    }
  }
  std::fclose(status);
  return value;
}

int64_t FleetServer::threads() const {
  return statusField("Threads:");
}

int64_t FleetServer::residentKiB() const {
  return statusField("VmRSS:");
}

}  // namespace mrv::bench

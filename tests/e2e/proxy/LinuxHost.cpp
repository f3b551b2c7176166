/*
 * Test and programs share one file system here, so paths pass unchanged both ways and are never
 * nullopt.
 */
#include "LinuxHost.h"

#include <unistd.h>

namespace mrv::test::e2e {

bool LinuxHost::available() {
  return true;
}

std::optional<std::string> LinuxHost::path(const std::string& path) {
  return path;
}

std::optional<std::string> LinuxHost::testPath(const std::string& linuxPath) {
  return linuxPath;
}

bool LinuxHost::runsAsRoot() {
  return ::geteuid() == 0;
}

}  // namespace mrv::test::e2e

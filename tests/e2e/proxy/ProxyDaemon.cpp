/*
 * Runs an external proxy program for a test, from choosing its port to stopping it. An attempt
 * picks a port, writes the configuration, starts the command and waits for a connection to be
 * accepted. The port must be set first, because a subclass's configuration() reads it through
 * port(). A failed attempt leaves its reason in failure_, where the next failure replaces it.
 */
#include "ProxyDaemon.h"

#include <utility>

#include "LinuxHost.h"
#include "ProxyPort.h"
#include "support/TempFolder.h"

namespace mrv::test::e2e {

namespace {

constexpr int kAttempts = 3;
constexpr auto kStartTimeout = std::chrono::seconds(10);

}  // namespace

ProxyDaemon::ProxyDaemon(std::string folder, std::string address, std::string name)
    : folder_(std::move(folder)), address_(std::move(address)), name_(std::move(name)) {}

ProxyDaemon::~ProxyDaemon() {
  process_.stop();
}

// The free port may be taken by someone else before the program binds it: then another one.
bool ProxyDaemon::start() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (startOnce()) return true;
  }
  return false;
}

bool ProxyDaemon::startOnce() {
  port_ = ProxyPort::free(address_);
  if (port_ <= 0) {
    failure_ = "no free port on " + address_;
    return false;
  }
  const std::string configurationFile = linuxFile(".conf");
  if (configurationFile.empty()) {
    failure_ = "no Linux path for " + file(".conf");
    return false;
  }
  writeFileBytes(file(".conf"), configuration());
  const std::vector<std::string> arguments = command(configurationFile);
  if (!process_.start(arguments, file(".log"))) {
    failure_ = "cannot start " + arguments.front();
    return false;
  }
  // The running check ends the wait as soon as the program exits, as it may when its port is
  // taken, so a retry need not wait out the ten seconds.
  if (ProxyPort::waitUntilAccepting(address_, port_, kStartTimeout,
                                    [this] { return process_.running(); })) {
    return true;
  }
  failure_ = name_ + " does not accept connections; its log:\n" + log();
  // After a timeout the program may still be running, and the next attempt reuses process_ and the
  // same files.
  process_.stop();
  return false;
}

std::string ProxyDaemon::linuxFile(const std::string& suffix) const {
  return LinuxHost::path(file(suffix)).value_or(std::string());
}

std::string ProxyDaemon::log() const {
  return readFileBytes(file(".log"));
}

}  // namespace mrv::test::e2e

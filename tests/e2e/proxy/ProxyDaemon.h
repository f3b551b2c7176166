// A proxy program of the test's own: its configuration and log in a folder, run in the
// foreground on a free port of one loopback address, stopped in the destructor. Subclasses say
// how the program is configured and called. The program is a Linux one: the files it is given
// are named by their Linux paths (see LinuxHost.h).
#pragma once

#include <string>
#include <vector>

#include "ChildProcess.h"

namespace mrv::test::e2e {

class ProxyDaemon {
 public:
  // `name` names the files in `folder`: <name>.conf, <name>.log.
  ProxyDaemon(std::string folder, std::string address, std::string name);
  virtual ~ProxyDaemon();
  ProxyDaemon(const ProxyDaemon&) = delete;
  ProxyDaemon& operator=(const ProxyDaemon&) = delete;

  // Starts it and waits until it accepts connections; false with failure() saying why.
  bool start();
  const std::string& failure() const { return failure_; }
  const std::string& address() const { return address_; }
  int port() const { return port_; }
  // Everything the program wrote to standard output and error.
  std::string log() const;

 protected:
  // The configuration for listening on address():port().
  virtual std::string configuration() const = 0;
  // The program and its arguments, given the configuration file's Linux path.
  virtual std::vector<std::string> command(const std::string& configurationFile) const = 0;
  std::string file(const std::string& suffix) const { return folder_ + "/" + name_ + suffix; }
  // file(suffix) as the program names it; empty when it has no Linux path.
  std::string linuxFile(const std::string& suffix) const;

 private:
  bool startOnce();

  std::string folder_;
  std::string address_;
  std::string name_;
  ChildProcess process_;
  int port_ = -1;
  std::string failure_;
};

}  // namespace mrv::test::e2e

// strupdate-server as a child process on a free port of 127.0.0.1, logging nothing; its
// standard error goes to a file, where start() finds the port it listens on. stop() ends it with
// SIGTERM. Not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "ChildProcess.h"

namespace mrv::bench {

class ServerProcess {
 public:
  // `options` are strupdate-server options besides the address, port and log.
  bool start(const std::string& program, const std::vector<std::string>& options,
             const std::string& errorFile, std::string& error);
  int port() const { return port_; }
  int pid() const { return child_.pid(); }
  void stop();

 private:
  bool awaitPort(const std::string& errorFile, std::string& error);

  ChildProcess child_;
  int port_ = 0;
};

}  // namespace mrv::bench

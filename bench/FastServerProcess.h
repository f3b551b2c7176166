// mrv-bench-server (server/BenchServer.c) as a child process: answering every request at once
// with a frame, or holding them for pulses sent over its control port. start() learns both
// ports from the line the server prints; stop() ends it. Not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "ChildProcess.h"

namespace mrv::bench {

struct FastServerSetup {
  std::string program;
  bool hold = false;
  std::string frameFile;  // answers when not holding
  std::string pulseFile;  // what the pulse command sends to held requests
  std::string errorFile;
};

class FastServerProcess {
 public:
  bool start(const FastServerSetup& setup, std::string& error);
  int port() const { return port_; }
  int controlPort() const { return controlPort_; }
  int pid() const { return child_.pid(); }
  void stop();

 private:
  ChildProcess child_;
  int port_ = 0;
  int controlPort_ = 0;
};

}  // namespace mrv::bench

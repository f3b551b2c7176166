// A program the bench starts (posix_spawn): the reference server or a probe. Its standard output
// can come back through a pipe, its standard error can go to a file; it inherits the bench's
// environment plus the given NAME=VALUE entries. The destructor kills a child still running.
// Not thread-safe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace mrv::bench {

struct ChildSetup {
  std::vector<std::string> arguments;  // the program first
  std::vector<std::string> environment;
  bool captureOutput = false;
  std::string errorFile;  // empty: the bench's own standard error
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool start(const ChildSetup& setup, std::string& error);
  // All of standard output, until the child closes it (captureOutput only).
  std::string readOutput();
  void signal(int number) const;
  // The exit code, or 128 + the signal that ended it.
  int wait();
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

}  // namespace mrv::bench

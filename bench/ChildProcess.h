// A program the bench starts (posix_spawn): a server, a probe or a minimal host. Its standard
// output can come back through a pipe (whole, or line by line), its standard input can be a pipe
// the bench writes to and closes, its standard error can go to a file; it inherits the bench's
// environment plus the given NAME=VALUE entries (an entry NAME= with nothing after it removes
// NAME). The destructor kills a child still running. Not thread-safe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace mrv::bench {

struct ChildSetup {
  std::vector<std::string> arguments;  // the program first
  std::vector<std::string> environment;
  bool captureOutput = false;
  bool feedInput = false;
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
  // The next line of standard output without its '\n'; false at its end or after `timeout`.
  bool readLine(std::string& line, std::chrono::milliseconds timeout);
  // Standard input (feedInput only).
  bool writeInput(const std::string& text);
  void closeInput();
  void signal(int number) const;
  // The exit code, or 128 + the signal that ended it.
  int wait();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int input_ = -1;
  std::string pending_;  // read, not yet handed out as a line
};

}  // namespace mrv::bench

// A Linux program the test starts and ends itself: run in a process group of its own, so that
// stopping it also ends every process it forked (dante forks a dozen), with standard output and
// error appended to a log file the test can read. It gets SIGTERM when the test process dies.
//
// Under wine (ChildProcessWine.cpp) the test can neither wait for nor signal a Linux process: the
// program runs under watched-daemon.sh, started through wine, which tells over a loopback
// connection when the program has ended and stops it when the test closes its end or is gone.
// Not thread-safe.
#pragma once

#if !defined(_WIN32)
#include <sys/types.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

namespace mrv::test::e2e {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `arguments[0]` (a Linux path) with the others, which the program takes as they are;
  // false when it cannot be started. `logPath` is a path of the test's. A child that is still
  // running is stopped first.
  bool start(const std::vector<std::string>& arguments, const std::string& logPath);
  // True while the started program has not exited.
  bool running();
  // SIGTERM to the whole group, SIGKILL to what is left after a few seconds; waits for the
  // program itself to exit. Does nothing when nothing runs.
  void stop();

 private:
#if defined(_WIN32)
  // Reads what the script reported so far, without blocking.
  void readReport();

  uintptr_t connection_ = ~uintptr_t{0};  // a SOCKET; INVALID_SOCKET while nothing runs
  std::string report_;
  bool reportEnded_ = false;
#else
  pid_t pid_ = -1;
#endif
};

}  // namespace mrv::test::e2e

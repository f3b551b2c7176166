// A program the test starts and ends itself: run in a process group of its own, so that stopping
// it also ends every process it forked (dante forks a dozen), with standard output and error
// appended to a log file the test can read. It gets SIGTERM when the test process dies.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace mrv::test::e2e {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `arguments[0]` (a path) with the others; false when it cannot be started. A child
  // that is still running is stopped first.
  bool start(const std::vector<std::string>& arguments, const std::string& logPath);
  // True while the started program has not exited.
  bool running();
  // SIGTERM to the whole group, SIGKILL to what is left after a few seconds; waits for the
  // program itself to exit. Does nothing when nothing runs.
  void stop();

 private:
  pid_t pid_ = -1;
};

}  // namespace mrv::test::e2e

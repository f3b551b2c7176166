// One test of this test program run again in a process of its own, for tests that need several
// processes working on the same files at the same time (POSIX has fork; Windows does not, so
// every OS uses this one way). The child test reads its argument with childTestArgument() and
// skips itself when it has none, i.e. when run on its own.
//
// Not thread-safe: start children from the test's thread. The child inherits the environment
// (the parent's folders) and gets the argument in MRV_TEST_CHILD.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace mrv::test {

class ChildTestProcess {
 public:
  // Starts test `testName` ("Suite.Name") of this program with `argument`.
  ChildTestProcess(const std::string& testName, const std::string& argument);
  // Waits for a child still running.
  ~ChildTestProcess();
  ChildTestProcess(const ChildTestProcess&) = delete;
  ChildTestProcess& operator=(const ChildTestProcess&) = delete;

  bool started() const;
  // Waits for the end: true when the child test ran and passed (exit status 0).
  bool succeeded();
  // Ends the child at once, wherever it is (SIGKILL; TerminateProcess on Windows), and waits
  // for it.
  void kill();

 private:
  struct Process;
  std::unique_ptr<Process> process_;
};

// The argument a parent gave this process; nullopt when this is no child.
std::optional<std::string> childTestArgument();

}  // namespace mrv::test

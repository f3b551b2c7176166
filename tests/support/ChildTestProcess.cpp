/*
 * Starts this same executable again with a filter for one test and an extra environment variable
 * that carries the argument. The constructor spawns, succeeded() waits and keeps the exit status,
 * and both kill() and the destructor go through succeeded(), so a started child is reaped once.
 */
#include "ChildTestProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace mrv::test {
namespace {

constexpr char kVariable[] = "MRV_TEST_CHILD";

std::string ownProgram() {
  std::vector<char> path(4096);
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  return length > 0 ? std::string(path.data(), static_cast<size_t>(length)) : std::string();
}

}  // namespace

struct ChildTestProcess::Process {
  pid_t pid = -1;
  bool launched = false;
  int status = -1;
};

ChildTestProcess::ChildTestProcess(const std::string& testName, const std::string& argument)
    : process_(std::make_unique<Process>()) {
  std::string program = ownProgram();
  std::string filter = "--gtest_filter=" + testName;
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  environment.push_back(std::string(kVariable) + "=" + argument);
  // These pointers refer to the strings in environment, so that vector must be complete first:
  // growing it later would move the strings and leave the pointers dangling.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* argv[] = {program.data(), filter.data(), nullptr};
  if (program.empty() ||
      ::posix_spawn(&process_->pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
    process_->pid = -1;
  }
  // Kept apart from pid, because succeeded() sets pid to 0 and started() must still answer true
  // after that.
  process_->launched = process_->pid > 0;
}

ChildTestProcess::~ChildTestProcess() {
  succeeded();
}

bool ChildTestProcess::started() const {
  return process_->launched;
}

// Only the first call waits. Later calls find pid at 0 and judge the stored status, where -1 means
// not started or not waited for.
bool ChildTestProcess::succeeded() {
  if (process_->pid > 0) {
    int status = 0;
    process_->status = ::waitpid(process_->pid, &status, 0) == process_->pid ? status : -1;
    process_->pid = 0;
  }
  return process_->status >= 0 && WIFEXITED(process_->status) && WEXITSTATUS(process_->status) == 0;
}

void ChildTestProcess::kill() {
  if (process_->pid > 0) ::kill(process_->pid, SIGKILL);
  succeeded();
}

std::optional<std::string> childTestArgument() {
  const char* value = std::getenv(kVariable);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace mrv::test

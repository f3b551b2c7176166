/*
 * Forks the test process, runs a function in the child under an optional memory cap, and waits in
 * the parent with a timeout. The function's result travels back as the exit code, cut to its low
 * eight bits. Once the fork has worked, the parent reaps the child on both paths, killing it first
 * when the wait did not see it end.
 */
#include "support/BoundedChild.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>

namespace mrv::test {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Installed as the new-handler, which operator new calls before it would throw, so the process is
// gone before any catch block can run.
[[noreturn]] void outOfMemory() {
  ::_exit(BoundedChild::kOutOfMemory);
}

[[noreturn]] void runChild(const std::function<int()>& body, size_t memoryLimit) {
  if (memoryLimit > 0 && !kSanitized) {
    const rlimit cap{memoryLimit, memoryLimit};
    ::setrlimit(RLIMIT_AS, &cap);
    std::set_new_handler(outOfMemory);
  }
  int result = BoundedChild::kException;
  try {
    result = body();
  } catch (...) {
  }
  ::_exit(result & 0xFF);
}

// True once the child has ended, or false when `limit` passed first.
bool waitForEnd(pid_t child, std::chrono::milliseconds limit) {
  const int handle = ::pidfd_open(child, 0);
  if (handle < 0) {
    ADD_FAILURE() << "pidfd_open failed";
    return false;
  }
  pollfd ended{handle, POLLIN, 0};
  int ready = -1;
  do {
    ready = ::poll(&ended, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  ::close(handle);
  return ready == 1;
}

}  // namespace

BoundedChild::BoundedChild(std::function<int()> body, size_t memoryLimit)
    : body_(std::move(body)), memoryLimit_(memoryLimit) {}

std::optional<int> BoundedChild::run(std::chrono::milliseconds limit) const {
  const pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    return std::nullopt;
  }
  if (child == 0) runChild(body_, memoryLimit_);
  const bool ended = waitForEnd(child, limit);
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that ends by itself between the timeout and the kill still counts as too late,
  // whatever its status says.
  if (!ended || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace mrv::test

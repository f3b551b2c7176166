/*
 * Starts a program with optional pipes and a log file, talks to it and reaps it. start() keeps the
 * bench's pipe ends in output_ and input_; readLine() and readOutput() share pending_, so bytes
 * read past one line are handed out by the next call. pid_ is positive from a successful start()
 * until wait(), and signal(), running() and the destructor go by it. A start() should be followed
 * by wait() to get the exit code.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace mrv::bench {
namespace {

// Builds the null-ended array that posix_spawn takes. It points into texts, which must outlive it
// and stay unchanged.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

std::string nameOf(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

// The bench's environment with `extra` laid over it; "NAME=" alone removes NAME.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> all;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    bool replaced = false;
    // Inherited entries named in extra are dropped here, even when extra only removes them; the
    // loop below adds back those with a value. "A=1" replaces A, "A=" leaves it out.
    for (const std::string& item : extra) replaced = replaced || nameOf(item) == nameOf(*entry);
    if (!replaced) all.emplace_back(*entry);
  }
  for (const std::string& item : extra) {
    if (item.back() != '=') all.push_back(item);
  }
  return all;
}

void closeQuietly(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::~ChildProcess() {
  // Input is closed first, then a child not yet waited for is killed and reaped, so it does not
  // stay behind as a zombie.
  closeInput();
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    wait();
  }
  closeQuietly(output_);
}

bool ChildProcess::start(const ChildSetup& setup, std::string& error) {
  int outputEnds[2] = {-1, -1};
  int inputEnds[2] = {-1, -1};
  // Close-on-exec keeps these pipe ends out of other children, which could otherwise hold a pipe
  // open. The dup2 copies made below do not carry the flag, so the child keeps them.
  if ((setup.captureOutput && pipe2(outputEnds, O_CLOEXEC) != 0) ||
      (setup.feedInput && pipe2(inputEnds, O_CLOEXEC) != 0)) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (setup.captureOutput) posix_spawn_file_actions_adddup2(&actions, outputEnds[1], STDOUT_FILENO);
  if (setup.feedInput) posix_spawn_file_actions_adddup2(&actions, inputEnds[0], STDIN_FILENO);
  if (!setup.errorFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, setup.errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  std::vector<std::string> arguments = setup.arguments;
  std::vector<std::string> environment = environmentWith(setup.environment);
  const int failed = posix_spawn(&pid_, arguments[0].c_str(), &actions, nullptr,
                                 pointers(arguments).data(), pointers(environment).data());
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must be closed here: while the bench held the write end itself, reading the
  // output would not reach its end.
  closeQuietly(outputEnds[1]);
  closeQuietly(inputEnds[0]);
  output_ = outputEnds[0];
  input_ = inputEnds[1];
  // posix_spawn returns the error number instead of setting errno, hence strerror(failed).
  if (failed != 0) {
    pid_ = -1;
    error = "cannot start " + arguments[0] + ": " + std::strerror(failed);
  }
  return failed == 0;
}

std::string ChildProcess::readOutput() {
  // Starts with what an earlier readLine() read but did not hand out.
  std::string text = std::move(pending_);
  pending_.clear();
  char buffer[4096];
  ssize_t got = 0;
  while (output_ >= 0 && (got = read(output_, buffer, sizeof buffer)) != 0) {
    if (got > 0) text.append(buffer, static_cast<size_t>(got));
    if (got < 0 && errno != EINTR) break;
  }
  return text;
}

bool ChildProcess::readLine(std::string& line, std::chrono::milliseconds timeout) {
  // One fixed deadline for the whole line, so a child that sends it in small pieces cannot stretch
  // the timeout.
  const auto end = std::chrono::steady_clock::now() + timeout;
  size_t newline;
  while ((newline = pending_.find('\n')) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd entry{output_, POLLIN, 0};
    if (output_ < 0 || left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    char buffer[4096];
    const ssize_t got = read(output_, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EINTR)) return false;
    if (got > 0) pending_.append(buffer, static_cast<size_t>(got));
  }
  // With "ab\ncd" pending, the line is "ab" and "cd" waits for the next call. On a false return, a
  // partial line stays in pending_.
  line = pending_.substr(0, newline);
  pending_.erase(0, newline + 1);
  return true;
}

bool ChildProcess::writeInput(const std::string& text) {
  for (size_t sent = 0; input_ >= 0 && sent < text.size();) {
    const ssize_t now = write(input_, text.data() + sent, text.size() - sent);
    if (now < 0 && errno == EINTR) continue;
    // A child that has closed its input shows up here as a failed write only if SIGPIPE is
    // ignored, which BenchDriver::run() sees to.
    if (now <= 0) return false;
    sent += static_cast<size_t>(now);
  }
  return input_ >= 0;
}

void ChildProcess::closeInput() {
  closeQuietly(input_);
}

void ChildProcess::signal(int number) const {
  if (pid_ > 0) kill(pid_, number);
}

int ChildProcess::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Cleared so that a later signal() or the destructor cannot hit another process that was given
  // the same number.
  pid_ = -1;
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace mrv::bench

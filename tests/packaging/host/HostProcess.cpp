/*
 * Runs the program named by HOST_PROGRAM as a child process, on three pipes or on one
 * pseudo-terminal, and collects what it prints until it ends. The constructor forks; after that,
 * output is read only inside waitFor and waitForExit, which loop over pump. Pump polls the output
 * descriptors and the child's pidfd, lets drain append to output_ and errors_, and lets reap store
 * the wait status in status_. A descriptor of -1 means closed, and a filled status_ means the
 * child is reaped and its pid must not be signalled again. On a terminal the input, output and
 * error descriptors are the same number.
 */
#include "HostProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace mrv::test {

namespace {

// Goes through a map so that an override replaces the inherited value and no name occurs twice in
// the child's environment.
std::vector<std::string> mergedEnvironment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::map<std::string, std::string> values;
  for (char** entry = environ; *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    // Splits at the first '=', so "A=b=c" gives the name "A" and the value "b=c"; an entry without
    // '=' is dropped.
    if (equals) values[std::string(*entry, static_cast<size_t>(equals - *entry))] = equals + 1;
  }
  for (const auto& [name, value] : overrides) values[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : values) result.push_back(name + "=" + value);
  return result;
}

// The pointers lead into `texts`, which must stay alive and unchanged until execve. The closing
// null is how execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

void closeDescriptor(int* descriptor) {
  if (*descriptor >= 0) ::close(*descriptor);
  *descriptor = -1;
}

}  // namespace

HostProcess::HostProcess(const Options& options) {
  // A child that has gone must fail a write, not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments{HOST_PROGRAM};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> environment = mergedEnvironment(options.environment);
  // Both lists are built before the fork, which leaves the child nothing to allocate between fork
  // and execve.
  const std::vector<char*> argv = pointers(arguments);
  const std::vector<char*> envp = pointers(environment);
  if (options.terminal) {
    startOnTerminal(argv, envp, options.columns);
  } else {
    startOnPipes(argv, envp);
  }
  if (pid_ < 0) throw std::runtime_error("cannot start " + arguments[0]);
  // Readable once the child ends, so poll can wait for output and exit together. If the call
  // fails, the -1 makes pump fall back to short polls.
  pidDescriptor_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

HostProcess::~HostProcess() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  // On a terminal the three are one descriptor.
  if (input_ != outputDescriptor_) closeDescriptor(&input_);
  // The comparisons need the output descriptor's number, so that one is closed after them.
  if (errorDescriptor_ != outputDescriptor_) closeDescriptor(&errorDescriptor_);
  closeDescriptor(&outputDescriptor_);
  closeDescriptor(&pidDescriptor_);
}

void HostProcess::startOnPipes(const std::vector<char*>& argv, const std::vector<char*>& envp) {
  int in[2], out[2], err[2];
  // The copies made by dup2 lose the close-on-exec flag, the originals keep it. So the new program
  // holds just its three standard streams and no write end of its own stdin.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child's ends are closed above because an open write end in this process would keep the
  // reads from ever reaching the end of the stream.
  input_ = in[1];
  outputDescriptor_ = out[0];
  errorDescriptor_ = err[0];
}

void HostProcess::startOnTerminal(const std::vector<char*>& argv, const std::vector<char*>& envp,
                                  unsigned short columns) {
  int terminal = -1;
  struct winsize size {};
  size.ws_col = columns;
  size.ws_row = 24;
  pid_ = ::forkpty(&terminal, nullptr, nullptr, &size);
  if (pid_ == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  input_ = terminal;
  outputDescriptor_ = terminal;
  errorDescriptor_ = terminal;
}

void HostProcess::send(const std::string& text) {
  if (input_ < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(input_, text.data(), text.size());
}

void HostProcess::signal(int number) {
  // Once reaped, the pid may belong to another process.
  if (!status_) ::kill(pid_, number);
}

bool HostProcess::setLineMode() {
  // Null for a pipe, so without a terminal the answer is false.
  const char* name = input_ < 0 ? nullptr : ::ptsname(input_);
  if (name == nullptr) return false;
  const int terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return false;
  struct termios mode {};
  bool done = ::tcgetattr(terminal, &mode) == 0;
  mode.c_lflag |= ICANON | ECHO;
  done = done && ::tcsetattr(terminal, TCSANOW, &mode) == 0;
  ::close(terminal);
  return done;
}

bool HostProcess::waitFor(const std::string& text, std::chrono::milliseconds timeout, size_t from) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Searches the whole collected text again each round, as a match may be split over two reads.
    if (output_.find(text, from) != std::string::npos ||
        errors_.find(text, from) != std::string::npos) {
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !pump(static_cast<int>(left.count()))) {
      return output_.find(text) != std::string::npos || errors_.find(text) != std::string::npos;
    }
  }
}

std::optional<int> HostProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const bool more = left.count() > 0 && pump(static_cast<int>(left.count()));
    // The child's end alone is not enough: its pipes may still hold output.
    if (status_ && outputDescriptor_ < 0 && errorDescriptor_ < 0) break;
    if (!more) break;
  }
  if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}

bool HostProcess::pump(int milliseconds) {
  if (!status_) reap(false);
  if (status_ && outputDescriptor_ < 0 && errorDescriptor_ < 0) return false;
  const bool shared = errorDescriptor_ == outputDescriptor_;
  // Without a pidfd the child's end shows only through a short poll.
  const int wait = pidDescriptor_ < 0 && !status_ ? std::min(milliseconds, 10) : milliseconds;
  // poll skips negative descriptors, so closed streams, a shared terminal's second entry and a
  // reaped child drop out.
  pollfd waits[3] = {{outputDescriptor_, POLLIN, 0},
                     {shared ? -1 : errorDescriptor_, POLLIN, 0},
                     {status_ ? -1 : pidDescriptor_, POLLIN, 0}};
  if (::poll(waits, 3, wait) < 0 && errno != EINTR) return false;
  // Tests for any event, since a hang-up can come without POLLIN and the read must then find the
  // end.
  if (waits[0].revents != 0 && !drain(&outputDescriptor_, &output_) && shared) {
    errorDescriptor_ = -1;
  }
  if (waits[1].revents != 0) drain(&errorDescriptor_, &errors_);
  if (waits[2].revents != 0) reap(true);
  return true;
}

// False (and the descriptor closed) at the end of the stream; a terminal whose child has gone
// reports EIO instead of an end.
bool HostProcess::drain(int* descriptor, std::string* into) {
  char buffer[4096];
  const ssize_t count = ::read(*descriptor, buffer, sizeof buffer);
  if (count > 0) {
    into->append(buffer, static_cast<size_t>(count));
    return true;
  }
  if (count < 0 && errno == EINTR) return true;
  // Clears the terminal's input side too, so that send cannot write to a closed number.
  if (*descriptor == input_) input_ = -1;
  closeDescriptor(descriptor);
  return false;
}

bool HostProcess::reap(bool wait) {
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);
  if (done == pid_) status_ = status;
  return status_.has_value();
}

}  // namespace mrv::test

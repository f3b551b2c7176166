// strupdate-host run as a child process, with its own environment and its standard streams on
// pipes or on a pseudo-terminal, for tests that watch what it prints and how it ends.
// The destructor kills and reaps a child that is still running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mrv::test {

class HostProcess {
 public:
  struct Options {
    std::vector<std::string> arguments;                            // after the program
    std::vector<std::pair<std::string, std::string>> environment;  // set over the test's own
    bool terminal = false;         // stdin, stdout and stderr on one pseudo-terminal
    unsigned short columns = 200;  // the terminal's width
  };

  explicit HostProcess(const Options& options);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  void send(const std::string& text);
  void signal(int number);
  // On a terminal: puts it back into line mode with echo, as a shell does when the child stops.
  bool setLineMode();
  // Reads until `text` shows in the output or the errors (at or after offset `from`), or
  // `timeout` has passed.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout, size_t from = 0);
  // The exit code once the child has ended within `timeout`; nullopt when it still runs or was
  // killed by a signal. Reads all that is left of its output.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);

  // What came on stdout (on a terminal: everything) and on stderr.
  const std::string& output() const { return output_; }
  const std::string& errors() const { return errors_; }

 private:
  void startOnPipes(const std::vector<char*>& argv, const std::vector<char*>& envp);
  void startOnTerminal(const std::vector<char*>& argv, const std::vector<char*>& envp,
                       unsigned short columns);
  // Waits up to `milliseconds` for output or the child's end; false when nothing is left to
  // wait for.
  bool pump(int milliseconds);
  bool drain(int* descriptor, std::string* into);
  bool reap(bool wait);

  pid_t pid_ = -1;
  int pidDescriptor_ = -1;
  int input_ = -1;
  int outputDescriptor_ = -1;
  int errorDescriptor_ = -1;
  std::string output_;
  std::string errors_;
  std::optional<int> status_;
};

}  // namespace mrv::test

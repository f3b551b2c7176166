// The host's commands from its standard input. On a terminal, single keys without Enter
// ('c' connect now, 'f' finish, 'q' quit; the terminal is put in non-canonical, no-echo mode
// and restored on destruction; Ctrl-C still raises SIGINT). Elsewhere, one command per line
// ("connect", "finish", "quit"), so a script can drive the host.
#pragma once

#include <termios.h>

#include <string>
#include <vector>

namespace mrv::host {

enum class Command { Connect, Finish, Quit, Unknown };

struct CommandInput {
  Command command;
  std::string text;  // the line as typed, for reporting an unknown command
};

class CommandReader {
 public:
  explicit CommandReader(int descriptor);
  ~CommandReader();
  CommandReader(const CommandReader&) = delete;
  CommandReader& operator=(const CommandReader&) = delete;

  bool keys() const { return keys_; }
  // The descriptor to wait on; -1 once the input has ended.
  int descriptor() const { return descriptor_; }
  // Reads what is waiting (call when descriptor() is readable) and returns the commands it
  // completes, in order. Unknown keys are ignored; unknown lines come back as Unknown. At the
  // end of the input a last unterminated line still counts.
  std::vector<CommandInput> read();

 private:
  void takeKeys(const char* bytes, size_t count, std::vector<CommandInput>* commands) const;
  void takeLines(const char* bytes, size_t count, std::vector<CommandInput>* commands);

  int descriptor_;
  bool keys_ = false;
  struct termios saved_ {};
  std::string pending_;
};

// "connect", "finish", "quit" (or their first letters), white space around them ignored.
Command parseCommand(const std::string& line);

}  // namespace mrv::host

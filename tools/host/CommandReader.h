// The host's commands from its standard input. On a terminal, single keys without Enter
// ('c' connect now, 'f' finish, 'q' quit; see StandardInput). Elsewhere, one command per line
// ("connect", "finish", "quit"), so a script can drive the host.
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "StandardInput.h"
#include "mrv/platform/SocketWait.h"

namespace mrv::host {

enum class Command { Connect, Finish, Quit, Unknown };

struct CommandInput {
  Command command;
  std::string text;  // the line as typed, for reporting an unknown command
};

class CommandReader {
 public:
  // `descriptor`: as StandardInput takes it.
  explicit CommandReader(int descriptor) : input_(descriptor) {}

  bool keys() const { return input_.keys(); }
  void resume() { input_.resume(); }
  // What to wait on for readable (Env::waitForSockets); kNoSocket once the input has ended.
  platform::SocketHandle descriptor() const {
    return ended_ ? platform::kNoSocket : input_.descriptor();
  }
  // Reads what is waiting (call when descriptor() is readable) and returns the commands it
  // completes, in order. Unknown keys are ignored; unknown lines come back as Unknown. At the
  // end of the input a last unterminated line still counts.
  std::vector<CommandInput> read();

 private:
  void takeKeys(const char* bytes, size_t count, std::vector<CommandInput>* commands) const;
  void takeLines(const char* bytes, size_t count, std::vector<CommandInput>* commands);

  StandardInput input_;
  bool ended_ = false;
  std::string pending_;
};

// "connect", "finish", "quit" (or their first letters), white space around them ignored.
Command parseCommand(const std::string& line);

}  // namespace mrv::host

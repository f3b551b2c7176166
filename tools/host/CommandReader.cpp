/*
 * Turns each chunk of standard input into commands, byte by byte on a terminal and line by line
 * elsewhere. Incomplete lines wait in `pending_` between calls to read(), and the end of the input
 * flushes them once.
 */
#include "CommandReader.h"

#include "TrimmedText.h"

namespace mrv::host {

// Case matters here: takeKeys lowers its letters first, but a line "Connect" is Unknown.
Command parseCommand(const std::string& line) {
  const std::string word = trimmedText(line);
  if (word == "connect" || word == "c") return Command::Connect;
  if (word == "finish" || word == "f") return Command::Finish;
  if (word == "quit" || word == "q") return Command::Quit;
  return Command::Unknown;
}

std::vector<CommandInput> CommandReader::read() {
  std::vector<CommandInput> commands;
  if (ended_) return commands;
  char bytes[256];
  // One read per call, of at most 256 bytes. A negative count yields no commands and leaves the
  // reader open.
  const long count = input_.read(bytes, sizeof bytes);
  if (count > 0) {
    if (input_.keys()) {
      takeKeys(bytes, static_cast<size_t>(count), &commands);
    } else {
      takeLines(bytes, static_cast<size_t>(count), &commands);
    }
  } else if (count == 0) {
    // Stays ended: a closed input would otherwise read as ready again at once.
    if (!trimmedText(pending_).empty()) commands.push_back({parseCommand(pending_), pending_});
    pending_.clear();
    ended_ = true;
  }
  return commands;
}

void CommandReader::takeKeys(const char* bytes, size_t count,
                             std::vector<CommandInput>* commands) const {
  for (size_t i = 0; i < count; ++i) {
    const std::string key(1, static_cast<char>(bytes[i] | 0x20));  // 'C' as 'c'
    const Command command = parseCommand(key);
    if (command != Command::Unknown) commands->push_back({command, key});
  }
}

void CommandReader::takeLines(const char* bytes, size_t count,
                              std::vector<CommandInput>* commands) {
  // A line may come in pieces: "con" and then "nect\n" give a single connect.
  pending_.append(bytes, count);
  size_t end;
  while ((end = pending_.find('\n')) != std::string::npos) {
    const std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    if (!trimmedText(line).empty()) commands->push_back({parseCommand(line), trimmedText(line)});
  }
}

}  // namespace mrv::host

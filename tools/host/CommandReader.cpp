#include "CommandReader.h"

#include <unistd.h>

#include <cerrno>

#include "TrimmedText.h"

namespace mrv::host {

Command parseCommand(const std::string& line) {
  const std::string word = trimmedText(line);
  if (word == "connect" || word == "c") return Command::Connect;
  if (word == "finish" || word == "f") return Command::Finish;
  if (word == "quit" || word == "q") return Command::Quit;
  return Command::Unknown;
}

CommandReader::CommandReader(int descriptor) : descriptor_(descriptor) {
  if (!::isatty(descriptor_) || ::tcgetattr(descriptor_, &saved_) != 0) return;
  struct termios raw = saved_;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  keys_ = ::tcsetattr(descriptor_, TCSANOW, &raw) == 0;
}

CommandReader::~CommandReader() {
  if (keys_) ::tcsetattr(descriptor_, TCSANOW, &saved_);
}

std::vector<CommandInput> CommandReader::read() {
  std::vector<CommandInput> commands;
  if (descriptor_ < 0) return commands;
  char bytes[256];
  const ssize_t count = ::read(descriptor_, bytes, sizeof bytes);
  if (count > 0) {
    if (keys_) {
      takeKeys(bytes, static_cast<size_t>(count), &commands);
    } else {
      takeLines(bytes, static_cast<size_t>(count), &commands);
    }
  } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
    // Stays ended: a closed input would otherwise read as ready again at once.
    if (!trimmedText(pending_).empty()) commands.push_back({parseCommand(pending_), pending_});
    pending_.clear();
    descriptor_ = -1;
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
  pending_.append(bytes, count);
  size_t end;
  while ((end = pending_.find('\n')) != std::string::npos) {
    const std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    if (!trimmedText(line).empty()) commands->push_back({parseCommand(line), trimmedText(line)});
  }
}

}  // namespace mrv::host

#include <string>
#include <vector>

#include "mrv/platform/Env.h"

namespace mrv::platform {

namespace {

bool isBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

size_t skipBlanks(const std::u16string& line, size_t i) {
  while (i < line.size() && isBlank(line[i])) ++i;
  return i;
}

// The program name knows no escapes: Windows takes it as a path, and paths hold no quotes.
size_t readProgramName(const std::u16string& line, size_t i, std::u16string* name) {
  if (i < line.size() && line[i] == u'"') {
    const size_t end = line.find(u'"', i + 1);
    const size_t stop = end == std::u16string::npos ? line.size() : end;
    name->assign(line, i + 1, stop - i - 1);
    return stop == line.size() ? stop : stop + 1;
  }
  size_t stop = i;
  while (stop < line.size() && !isBlank(line[stop])) ++stop;
  name->assign(line, i, stop - i);
  return stop;
}

// Reads one argument from a non-blank character up to the first blank outside a group.
class ArgumentReader {
 public:
  ArgumentReader(const std::u16string& line, size_t i) : line_(line), i_(i) {}

  size_t read(std::u16string* argument) {
    while (i_ < line_.size() && !(isBlank(line_[i_]) && quotes_ == 0)) {
      const char16_t c = line_[i_++];
      if (c == u'"') {
        takeQuote();
      } else {
        text_.push_back(c);
        backslashes_ = c == u'\\' ? backslashes_ + 1 : 0;
      }
    }
    *argument = std::move(text_);
    return i_;
  }

 private:
  // The backslashes before a quote were copied as they came; halve them now that they escape.
  void takeQuote() {
    const bool escaped = backslashes_ % 2 == 1;
    text_.resize(text_.size() - backslashes_ / 2 - (escaped ? 1 : 0));
    if (escaped) {
      text_.push_back(u'"');
    } else {
      ++quotes_;
    }
    backslashes_ = 0;
    for (; i_ < line_.size() && line_[i_] == u'"'; ++i_) {
      if (++quotes_ == 3) {
        text_.push_back(u'"');
        quotes_ = 0;
      }
    }
    if (quotes_ == 2) quotes_ = 0;
  }

  const std::u16string& line_;
  size_t i_;
  std::u16string text_;
  size_t backslashes_ = 0;
  // 0 outside a group, 1 inside; 2 (a group just closed) folds back to 0.
  int quotes_ = 0;
};

}  // namespace

std::vector<std::u16string> splitCommandLine(const std::u16string& commandLine) {
  std::vector<std::u16string> arguments;
  if (skipBlanks(commandLine, 0) == commandLine.size()) return arguments;
  arguments.emplace_back();
  size_t i = readProgramName(commandLine, 0, &arguments.back());
  for (i = skipBlanks(commandLine, i); i < commandLine.size(); i = skipBlanks(commandLine, i)) {
    arguments.emplace_back();
    i = ArgumentReader(commandLine, i).read(&arguments.back());
  }
  return arguments;
}

}  // namespace mrv::platform

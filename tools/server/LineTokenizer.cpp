/*
 * Walks the line once with a single index, `at`, which every helper moves past what it has
 * consumed. split() skips blanks and gathers a word until the next blank outside quotes;
 * readQuoted and readEscape append to that same word, so quoted and plain pieces join. An error
 * ends the walk at once, with the words completed before it still in `words`.
 */
#include "server/LineTokenizer.h"

namespace mrv::server {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the escape after a backslash at line[at]; advances `at` past it.
bool readEscape(std::string_view line, size_t& at, std::string& word, std::string& error) {
  if (at + 1 >= line.size()) {
    error = "backslash at the end of the line";
    return false;
  }
  const char code = line[at + 1];
  at += 2;
  switch (code) {
    case 'n':
      word += '\n';
      return true;
    case 't':
      word += '\t';
      return true;
    case 'r':
      word += '\r';
      return true;
    case '0':
      word += '\0';
      return true;
    case '"':
    case '\\':
      word += code;
      return true;
    case 'x': {
      // For \x41, `at` now stands on the 4: high is 4, low is 1, and 4 * 16 + 1 = 65 appends 'A'.
      // A digit missing at the end of the line counts as -1 and ends in the error below.
      const int high = at < line.size() ? hexDigit(line[at]) : -1;
      const int low = at + 1 < line.size() ? hexDigit(line[at + 1]) : -1;
      if (high < 0 || low < 0) break;
      word += static_cast<char>(high * 16 + low);
      at += 2;
      return true;
    }
    default:
      break;
  }
  error = "unknown escape \\" + std::string(1, code) + " (known: \\n \\t \\r \\0 \\\" \\\\ \\xHH)";
  return false;
}

bool readQuoted(std::string_view line, size_t& at, std::string& word, std::string& error) {
  // Kept for the message, which counts columns from 1.
  const size_t opening = at++;
  while (at < line.size() && line[at] != '"') {
    if (line[at] == '\\') {
      if (!readEscape(line, at, word, error)) return false;
    } else {
      word += line[at++];
    }
  }
  if (at >= line.size()) {
    error = "quote opened at column " + std::to_string(opening + 1) + " is not closed";
    return false;
  }
  ++at;
  return true;
}

}  // namespace

bool LineTokenizer::split(std::string_view line, std::vector<std::string>& words,
                          std::string& error) {
  words.clear();
  size_t at = 0;
  while (true) {
    while (at < line.size() && isBlank(line[at])) ++at;
    // Tested only where a word begins, so a#b and "#b" are words.
    if (at >= line.size() || line[at] == '#') return true;
    std::string word;
    while (at < line.size() && !isBlank(line[at])) {
      if (line[at] != '"') {
        word += line[at++];
      } else if (!readQuoted(line, at, word, error)) {
        return false;
      }
    }
    // Also reached with an empty word: "" in the line gives one.
    words.push_back(std::move(word));
  }
}

}  // namespace mrv::server

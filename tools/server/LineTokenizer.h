// Splits one scenario line into words. Words are separated by blanks; double quotes group blanks
// into a word and may stand inside a word (text:"two words"); inside quotes \" \\ \n \t and
// \xHH are escapes. A '#' at the start of a word begins a comment. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mrv::server {

class LineTokenizer {
 public:
  // False with `error` for an unterminated quote or a bad escape.
  static bool split(std::string_view line, std::vector<std::string>& words, std::string& error);
};

}  // namespace mrv::server

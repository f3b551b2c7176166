// Short labels for the rows of case tables, so CTest names read "Suite.Test/Label" rather than
// a dump of the row's bytes.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace mrv::test {

// `text` with every character but letters, digits, '+' and '-' turned into '_'.
inline std::string caseLabel(std::string_view text) {
  if (text.empty()) return "empty";
  std::string label(text);
  for (char& c : label) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-') c = '_';
  }
  return label;
}

}  // namespace mrv::test

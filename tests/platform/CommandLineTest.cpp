#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "mrv/platform/Env.h"
#include "mrv/platform/Text.h"

namespace mrv::platform {
namespace {

struct SplitCase {
  const char* commandLine;
  std::vector<const char*> arguments;
};

// Names the case in test lists, where a tab would not survive.
void PrintTo(const SplitCase& c, std::ostream* out) {
  *out << "[";
  for (const char* p = c.commandLine; *p; ++p) {
    if (*p == '\t') {
      *out << "\\t";
    } else {
      *out << *p;
    }
  }
  *out << "]";
}

// Written with ' for " to keep the table readable; ' itself means nothing to the rules.
std::u16string withQuotes(const char* text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\'') c = '"';
  }
  return utf8ToUtf16(line);
}

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, SplitsAsWindowsDoes) {
  std::vector<std::u16string> expected;
  for (const char* argument : GetParam().arguments) expected.push_back(withQuotes(argument));
  EXPECT_EQ(splitCommandLine(withQuotes(GetParam().commandLine)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SplitCommandLineTest,
    ::testing::Values(
        // Blanks
        SplitCase{"", {}}, SplitCase{" \t  ", {}}, SplitCase{"p", {"p"}},
        SplitCase{"p a  b", {"p", "a", "b"}}, SplitCase{"p\ta\t b \t", {"p", "a", "b"}},
        SplitCase{" a b", {"", "a", "b"}},
        // The program name: no escapes, a quoted one ends at its closing quote
        SplitCase{"'C:\\Program Files\\x.exe' a", {"C:\\Program Files\\x.exe", "a"}},
        SplitCase{"'a b'c d", {"a b", "c", "d"}}, SplitCase{"'C:\\dir\\' x", {"C:\\dir\\", "x"}},
        SplitCase{"C:\\dir\\'x a", {"C:\\dir\\'x", "a"}}, SplitCase{"'a b", {"a b"}},
        // Groups
        SplitCase{"p 'a b' c", {"p", "a b", "c"}}, SplitCase{"p a'b c'd", {"p", "ab cd"}},
        SplitCase{"p '' b", {"p", "", "b"}}, SplitCase{"p 'a\tb'", {"p", "a\tb"}},
        SplitCase{"p 'open end", {"p", "open end"}},
        // Backslashes
        SplitCase{"p a\\\\b c\\", {"p", "a\\\\b", "c\\"}},
        SplitCase{"p a\\\\'b c'", {"p", "a\\b c"}}, SplitCase{"p a\\'b", {"p", "a'b"}},
        SplitCase{"p a\\\\\\'b", {"p", "a\\'b"}}, SplitCase{"p 'a\\\\' b", {"p", "a\\", "b"}},
        // Runs of quotes
        SplitCase{"p 'a''b'", {"p", "a'b"}}, SplitCase{"p 'a''b c'", {"p", "a'b", "c"}},
        SplitCase{"p 'a'''b c'", {"p", "a'b c"}}, SplitCase{"p a''b", {"p", "ab"}},
        SplitCase{"p ''''", {"p", "'"}}, SplitCase{"p '''a'''", {"p", "'a'"}},
        SplitCase{"p \\''", {"p", "'"}}));

}  // namespace
}  // namespace mrv::platform

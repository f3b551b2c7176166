// splitCommandLine against Windows itself: every line of the table must split as
// CommandLineToArgvW splits it. (An empty or all-blank line is left out: CommandLineToArgvW
// names the running program for it, where splitCommandLine gives no argument.)
#include <windows.h>
// After windows.h, which it needs.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "mrv/platform/Env.h"
#include "mrv/platform/Text.h"

namespace mrv::platform {
namespace {

std::vector<std::u16string> splitByWindows(const std::u16string& line) {
  int count = 0;
  wchar_t** split = ::CommandLineToArgvW(reinterpret_cast<const wchar_t*>(line.c_str()), &count);
  std::vector<std::u16string> arguments;
  for (int i = 0; split && i < count; ++i) {
    arguments.push_back(reinterpret_cast<const char16_t*>(split[i]));
  }
  ::LocalFree(split);
  return arguments;
}

class WindowsCommandLineTest : public ::testing::TestWithParam<const char*> {};

TEST_P(WindowsCommandLineTest, SplitsAsCommandLineToArgvW) {
  const std::u16string line = utf8ToUtf16(GetParam());
  EXPECT_EQ(splitCommandLine(line), splitByWindows(line));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, WindowsCommandLineTest,
    ::testing::Values(
        // Blanks and the program name
        "p", "p a  b", "p\ta\t b \t", " a b", "\ta", "\"C:\\Program Files\\x.exe\" a", "\"a b\"c d",
        "\"C:\\dir\\\" x", "C:\\dir\\\"x a", "\"a b", "\"\" a", "\"\"\"\" a", "p\\\" a",
        "p\"q r\" s",
        // Groups
        "p \"a b\" c", "p a\"b c\"d", "p \"\" b", "p \"a\tb\"", "p \"open end", "p \"a\"b\"c d\"",
        // Backslashes
        "p a\\\\b c\\", "p a\\\\\"b c\"", "p a\\\"b", "p a\\\\\\\"b", "p \"a\\\\\" b",
        "p \\\\\\\\\"a b\"", "p \\\\\\\\\\\"a b\"", "p \\", "p \"\\\"", "p \"a\\\\\\\\\"",
        // Runs of quotes, inside and outside a group
        "p \"a\"\"b\"", "p \"a\"\"b c\"", "p \"a\"\"\"b c\"", "p a\"\"b", "p \"\"\"\"",
        "p \"\"\"a\"\"\"", "p \\\"\"", "p \"\"\"", "p \"\"\"\"\"", "p \"\"\"\"\"\"",
        "p \"\"\"\"\"\"\"", "p a\"\"\"b\"\"\"c", "p \"a\"\"\"\" b",
        // Other white space is text; so is everything beyond ASCII
        "p a\nb\rc\vd", "p \xC3\xA4\xE2\x82\xAC \"\xE4\xB8\xAD \xF0\x9F\x98\x80\""));

}  // namespace
}  // namespace mrv::platform

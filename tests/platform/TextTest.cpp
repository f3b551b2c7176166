/*
 * Checks the conversions between UTF-16 and both ANSI and UTF-8, the making of native paths, and
 * the treatment of null texts. Most tests walk a table of pairs; where both directions are exact,
 * one pair serves for both, while malformed input is tried in one direction, since a replacement
 * character cannot be turned back into what it replaced. Expectations that depend on the platform
 * are chosen at compile time, and the ANSI tests are skipped at run time under another code page.
 */
#include "mrv/platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#ifdef _WIN32
#include <windows.h>
#endif

namespace mrv::platform {
namespace {

// On Windows the ANSI code page is the system's; AnsiCodePageTest checks the others.
bool ansiIsWindows1252() {
#ifdef _WIN32
  return ::GetACP() == 1252;
#else
  return true;
#endif
}

TEST(TextTest, EveryAnsiByteSurvivesUtf16) {
  if (!ansiIsWindows1252()) GTEST_SKIP() << "the system's ANSI code page is not 1252";
  std::string all;
  // An int counter, since an unsigned char would wrap from 255 to 0 and never end the loop.
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  const std::u16string wide = ansiToUtf16(all);
  ASSERT_EQ(wide.size(), all.size());
  EXPECT_EQ(utf16ToAnsi(wide), all);
}

TEST(TextTest, AnsiIsWindows1252) {
  if (!ansiIsWindows1252()) GTEST_SKIP() << "the system's ANSI code page is not 1252";
  const std::pair<unsigned char, char16_t> cases[] = {
      {0x41, u'A'},      {0x80, u'\u20AC'}, {0x81, u'\u0081'}, {0x8A, u'\u0160'},
      {0x9F, u'\u0178'}, {0xA0, u'\u00A0'}, {0xE4, u'\u00E4'}, {0xFF, u'\u00FF'},
  };
  for (const auto& [byte, unit] : cases) {
    SCOPED_TRACE(static_cast<int>(byte));
    EXPECT_EQ(ansiToUtf16(std::string(1, static_cast<char>(byte))), std::u16string(1, unit));
  }
  // U+4E2D has no byte in 1252 and gives one question mark, the euro sign gives 0x80, and U+1F600
  // gives two, one for each half of its surrogate pair.
  EXPECT_EQ(utf16ToAnsi(u"\u4E2D\u20AC\U0001F600"), "?\x80??");
}

TEST(TextTest, Utf8AndUtf16RoundTrip) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"", u""},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const auto& [utf8, utf16] : cases) {
    SCOPED_TRACE(utf8);
    EXPECT_EQ(utf8ToUtf16(utf8), utf16);
    EXPECT_EQ(utf16ToUtf8(utf16), utf8);
  }
}

#ifdef _WIN32
// Shrinks each run of U+FFFD to its first, so three replacements for ED A0 80 compare equal to
// one. Other repeated characters stay.
std::u16string withoutRepeatedReplacements(std::u16string text) {
  const auto repeated = [](char16_t a, char16_t b) { return a == u'\uFFFD' && b == a; };
  text.erase(std::unique(text.begin(), text.end(), repeated), text.end());
  return text;
}
#endif

// A sequence that is valid until it is cut short counts as one piece: E2 82 gives one replacement.
// A byte that cannot continue what came before starts a new piece: 80 may not follow E0, so E0 80
// 80 gives three.
TEST(TextTest, MalformedUtf8BecomesOneReplacementPerBrokenPiece) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"\x80", u"\uFFFD"},
      {"a\xFF"
       "b",
       u"a\uFFFD"
       "b"},
      {"\xC0\x80", u"\uFFFD\uFFFD"},  // overlong NUL
      {"\xE2\x82", u"\uFFFD"},        // cut short at the end
      {"\xE2\x82"
       "A",
       u"\uFFFD"
       "A"},                                              // cut short before a character
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& [utf8, utf16] : cases) {
    SCOPED_TRACE(utf8);
#ifdef _WIN32
    // Windows' converter decides how many replacements a broken piece gives (wine's gives fewer
    // for overlong forms, surrogates and values past U+10FFFF); the rest must hold.
    EXPECT_EQ(withoutRepeatedReplacements(utf8ToUtf16(utf8)), withoutRepeatedReplacements(utf16));
#else
    EXPECT_EQ(utf8ToUtf16(utf8), utf16);
#endif
  }
}

// In D800 D800 DC00 the first unit has no low half after it and is replaced; the other two pair up
// as U+10000, which is F0 90 80 80.
TEST(TextTest, UnpairedSurrogatesBecomeReplacements) {
  const std::pair<std::u16string, std::string> cases[] = {
      {u"\xD800", "\xEF\xBF\xBD"},
      {u"\xDC00x", "\xEF\xBF\xBDx"},
      {u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [utf16, utf8] : cases) {
    SCOPED_TRACE(utf8);
    EXPECT_EQ(utf16ToUtf8(utf16), utf8);
  }
}

TEST(TextTest, NativePathsUseSlashesAndUtf8) {
#ifdef _WIN32
  // Windows' own separator is the backslash, the only one after a \\?\ prefix.
  EXPECT_EQ(nativePath(u"C:/data\\\u00E4/file.txt"), "C:\\data\\\xC3\xA4\\file.txt");
  EXPECT_EQ(nativePath(u"\\\\server/share\\"), "\\\\server\\share\\");
#else
  EXPECT_EQ(nativePath(u"C:\\data\\\u00E4\\file.txt"), "C:/data/\xC3\xA4/file.txt");
  // Separators are exchanged one for one: the leading pair and the trailing one are kept.
  EXPECT_EQ(nativePath(u"\\\\server/share\\"), "//server/share/");
#endif
}

TEST(TextTest, NullTextsAreEmpty) {
  EXPECT_EQ(textLength(nullptr), 0u);
  EXPECT_EQ(toText(nullptr), u"");
  EXPECT_EQ(textLength(u"abc"), 3u);
  EXPECT_EQ(toText(u"abc"), u"abc");
}

}  // namespace
}  // namespace mrv::platform

/*
 * Checks how IniDocument turns file bytes into sections, keys and values, and what a lookup gives
 * after a good or a failed load. The fixture writes a case's bytes to one file in a temporary
 * folder, loads that file into document_ and reads values back through lookup(). File access goes
 * through a fault-injecting environment, so a test can make the next read fail. splitLines() needs
 * neither a file nor a document and is tested without the fixture.
 */
#include "config/IniDocument.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "IniFileBytes.h"
#include "doubles/FaultInjectionEnv.h"
#include "mrv/platform/Text.h"
#include "support/TempFolder.h"

namespace mrv::strupdate {
namespace {

using test::EnvCall;
using test::FaultInjectionEnv;

// No test file holds this text as a value, so a result equal to it means that the key was not
// found.
constexpr char16_t kDefault[] = u"<default>";

class IniDocumentTest : public testing::Test {
 protected:
  // Writes the bytes to a fresh file and loads it into document_.
  bool loadBytes(const std::string& bytes) {
    test::writeFileBytes(folder_.file("test.ini"), bytes);
    return document_.load(path().c_str());
  }
  std::u16string path() const { return folder_.widePath() + u"/test.ini"; }

  // The value, or kDefault when missing; checks that the found flag agrees.
  std::u16string lookup(std::u16string_view section, std::u16string_view key) const {
    std::u16string_view out;
    const bool found = document_.getString(section, key, kDefault, out);
    // For a missing key getString must hand back the default's own pointer, so comparing addresses
    // is enough. An empty value that was found must still point somewhere else than kDefault.
    EXPECT_EQ(found, out.data() != kDefault) << "found flag and default disagree";
    return std::u16string(out);
  }

  test::TempFolder folder_;
  // Declared before document_, which is given its address and is destroyed first.
  FaultInjectionEnv env_{platform::Env::defaultEnv()};
  IniDocument document_{&env_};
};

struct LookupCase {
  const char* name;
  const char* content;
  const char16_t* section;
  const char16_t* key;
  const char16_t* value;  // kDefault when the key must not be found
};

TEST_F(IniDocumentTest, ParsesSectionsAndKeysVerbatim) {
  // A line opens a section as soon as it has a '[' with a ']' somewhere after it. So "Name=[Sec]"
  // opens Sec and defines no Name, while "[T=1" and "x]=[y" are split at their first equals sign.
  // Rows with the same content look at two sides of one rule.
  const LookupCase cases[] = {
      {"plain", "[ProxySettings]\r\nPort=3128\r\n", u"ProxySettings", u"Port", u"3128"},
      {"key case differs", "[ProxySettings]\nport=3128", u"ProxySettings", u"Port", kDefault},
      {"section case differs", "[proxysettings]\nPort=3128", u"ProxySettings", u"Port", kDefault},
      {"spaces stay in the key", "[S]\nPort = 3128", u"S", u"Port", kDefault},
      {"spaces stay in the value", "[S]\nPort = 3128", u"S", u"Port ", u" 3128"},
      {"spaces stay in the section", "[ S ]\nA=1", u" S ", u"A", u"1"},
      {"key before any section", "Port=1\n[S]\nA=2", u"S", u"Port", kDefault},
      {"key before any section has no section", "Port=1\n[S]", u"", u"Port", kDefault},
      {"empty value", "[S]\nPort=\n", u"S", u"Port", u""},
      {"later equals signs belong to the value", "[S]\nName=a=b", u"S", u"Name", u"a=b"},
      {"line starting with equals", "[S]\n=x\n", u"S", u"", kDefault},
      {"line without equals", "[S]\nPort\n", u"S", u"Port", kDefault},
      {"empty brackets keep the section", "[S]\n[]\nA=1", u"S", u"A", u"1"},
      {"empty brackets with text keep the section", "[S]\n[]more\nA=1", u"S", u"A", u"1"},
      {"empty brackets define no section", "[]more\nA=1", u"", u"A", kDefault},
      {"text around a section line", "x[Sec]y\nA=1", u"Sec", u"A", u"1"},
      {"section line inside a value", "[S]\nName=[Sec]\nB=2", u"S", u"Name", kDefault},
      {"section line inside a value starts it", "[S]\nName=[Sec]\nB=2", u"Sec", u"B", u"2"},
      {"text after the bracket is not a key", "[S]A=1", u"S", u"A", kDefault},
      {"unclosed bracket is a plain line", "[S]\n[T=1", u"S", u"[T", u"1"},
      {"closing before opening is a plain line", "[S]\nx]=[y", u"S", u"x]", u"[y"},
      {"repeated section merges", "[S]\nA=1\n[T]\nB=2\n[S]\nC=3", u"S", u"A", u"1"},
      {"repeated section adds keys", "[S]\nA=1\n[T]\nB=2\n[S]\nC=3", u"S", u"C", u"3"},
      {"later value wins", "[S]\nA=1\n[T]\nB=2\n[S]\nA=3", u"S", u"A", u"3"},
      {"repeated key", "[S]\nA=1\nA=2", u"S", u"A", u"2"},
      {"other section untouched", "[S]\nA=1\n[T]\nA=2", u"T", u"A", u"2"},
      {"semicolon key", "[S]\n;A=1", u"S", u";A", u"1"},
      {"semicolon line without equals", "[S]\n;comment", u"S", u";comment", kDefault},
      {"CR, LF, CR LF and blank lines", "\r\n\r\n[S]\r\rA=1\n\nB=2\r", u"S", u"B", u"2"},
      {"missing section", "[S]\nA=1", u"T", u"A", kDefault},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed load would leave the previous case's content in document_, so the test stops here
    // instead of looking up old values.
    ASSERT_TRUE(loadBytes(c.content));
    EXPECT_EQ(lookup(c.section, c.key), c.value);
  }
}

TEST_F(IniDocumentTest, GetIntReadsLikeWtoi) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // Leading white space is skipped, one sign is taken and reading stops at the first character
  // that is no digit: "12abc" gives 12, "0x10" and "- 5" give 0. Numbers out of range stop at the
  // nearest limit, so 2147483648 becomes 2147483647.
  const Case cases[] = {
      {"3128", 3128},
      {"0", 0},
      {"-5", -5},
      {"+9", 9},
      {"  42", 42},
      {"\t7", 7},
      {"12abc", 12},
      {"1 2", 1},
      {"abc", 0},
      {"", 0},
      {"- 5", 0},
      {"0x10", 0},
      {"2147483647", std::numeric_limits<int32_t>::max()},
      {"2147483648", std::numeric_limits<int32_t>::max()},
      {"99999999999999999999", std::numeric_limits<int32_t>::max()},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"-99999999999", std::numeric_limits<int32_t>::min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(loadBytes(std::string("[S]\nK=") + c.text));
    int32_t out = -1234;
    // The result says that the key exists, not that its text is a number: "abc" and the empty text
    // also give true, with the value 0.
    EXPECT_TRUE(document_.getInt(u"S", u"K", -1234, out));
    EXPECT_EQ(out, c.value);
  }
  // document_ still holds the last case's file, which has only K in S. The first call therefore
  // misses the key and the second one the section.
  int32_t out = 0;
  EXPECT_FALSE(document_.getInt(u"S", u"Missing", 8080, out));
  EXPECT_EQ(out, 8080);
  EXPECT_FALSE(document_.getInt(u"T", u"K", -1, out));
  EXPECT_EQ(out, -1);
}

TEST_F(IniDocumentTest, Utf16WithMarkAndAnsiGiveTheSameLookups) {
  const std::u16string content = u"[ProxySettings]\r\nProxyType=1\r\nProxyName=proxy.local\r\n";
  // The text is plain ASCII, so the two forms differ only in the mark and in the zero byte after
  // each character.
  for (const std::string& bytes : {platform::utf16ToAnsi(content), test::utf16LeBytes(content)}) {
    ASSERT_TRUE(loadBytes(bytes));
    EXPECT_EQ(lookup(u"ProxySettings", u"ProxyType"), u"1");
    EXPECT_EQ(lookup(u"ProxySettings", u"ProxyName"), u"proxy.local");
  }
}

TEST_F(IniDocumentTest, DecodesEachEncodingToTheSameWideText) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string value;  // of S/V; kDefault when no such key
  };
  // Bytes 80 and 9F become U+20AC and U+0178, where Latin-1 would give control characters. The
  // UTF-8 mark does no harm to "[S]", as text may stand before the bracket, but C3 A9 is read as
  // two characters. Without the FF FE mark the zero bytes between the characters keep S from being
  // found.
  const Case cases[] = {
      {"UTF-16 beyond Latin-1", test::utf16LeBytes(u"[S]\nV=\u00FC\u20AC\u4E2D"),
       u"\u00FC\u20AC\u4E2D"},
      {"UTF-16 odd last byte dropped", test::utf16LeBytes(u"[S]\nV=ab") + "c", u"ab"},
      {"ANSI is Windows-1252", "[S]\nV=\xFC\x80\x9F", u"\u00FC\u20AC\u0178"},
      {"UTF-8 mark stays in the first line", "\xEF\xBB\xBF[S]\nV=\xC3\xA9", u"\u00C3\u00A9"},
      {"UTF-16 without mark is ANSI", test::utf16LeBytes(u"[S]\nV=1", false), kDefault},
      {"UTF-16 big-endian is ANSI", test::utf16BeBytes(u"[S]\nV=1"), kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(loadBytes(c.bytes));
    EXPECT_EQ(lookup(u"S", u"V"), c.value);
  }
}

TEST_F(IniDocumentTest, FilesWithNothingUsableLoadEmpty) {
  // The third entry is the mark with half a character behind it; "A=1\nB=2" has keys but no
  // section to hold them.
  const std::string contents[] = {"", "\xFF\xFE", "\xFF\xFE[", "\r\n\n", "A=1\nB=2", "[]"};
  for (const std::string& bytes : contents) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    // Gives S/A a value first, so that the lookup below shows whether loading nothing usable
    // really clears it.
    ASSERT_TRUE(loadBytes("[S]\nA=old"));
    EXPECT_TRUE(loadBytes(bytes));
    EXPECT_EQ(lookup(u"S", u"A"), kDefault);
  }
}

TEST_F(IniDocumentTest, SuccessfulLoadReplacesEverything) {
  ASSERT_TRUE(loadBytes("[S]\nA=1\nB=2\n[T]\nC=3"));
  ASSERT_TRUE(loadBytes("[S]\nA=9"));
  EXPECT_EQ(lookup(u"S", u"A"), u"9");
  EXPECT_EQ(lookup(u"S", u"B"), kDefault);
  EXPECT_EQ(lookup(u"T", u"C"), kDefault);
}

TEST_F(IniDocumentTest, FailedLoadKeepsTheContentAndGivesDefaultsWhenThereIsNone) {
  struct Case {
    const char* name;
    int32_t readFailure;  // 0: the path itself fails
    std::u16string path;
  };
  const Case cases[] = {
      {"missing file", 0, folder_.widePath() + u"/missing.ini"},
      {"missing folder", 0, folder_.widePath() + u"/no/such.ini"},
      {"a folder", 0, folder_.widePath()},
      {"read fault", platform::kPlatformReadFault, path()},
      {"no memory for the content", platform::kPlatformOutOfMemory, path()},
      {"access denied", platform::kPlatformAccessDenied, path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IniDocument fresh(&env_);
    // Both documents share env_, so the failure armed here is taken by the load on the next line.
    if (c.readFailure != 0) env_.failNext(EnvCall::kReadFile, c.readFailure);
    EXPECT_FALSE(fresh.load(c.path.c_str()));
    std::u16string_view out;
    EXPECT_FALSE(fresh.getString(u"S", u"A", u"d", out));
    EXPECT_EQ(out, u"d");

    ASSERT_TRUE(loadBytes("[S]\nA=kept"));
    // Armed again only after loadBytes, whose own read would otherwise take the failure.
    if (c.readFailure != 0) env_.failNext(EnvCall::kReadFile, c.readFailure);
    EXPECT_FALSE(document_.load(c.path.c_str()));
    EXPECT_EQ(lookup(u"S", u"A"), u"kept");
  }
  // A null path is one more failed load, and the content of the last case has to survive it.
  EXPECT_FALSE(document_.load(nullptr));
  EXPECT_EQ(lookup(u"S", u"A"), u"kept");
}

TEST(IniDocumentSplitLinesTest, EndsLinesAtCrOrLfAndDropsEmptyOnes) {
  using Lines = std::vector<std::u16string>;
  struct Case {
    const char16_t* text;
    Lines lines;
  };
  // CR and LF each end a line, so CR LF ends one line and then an empty one, which is dropped.
  // Spaces and tabs count as content: " \n\t" gives two lines.
  const Case cases[] = {
      {u"", {}},
      {u"\r\n\r\n\n\r", {}},
      {u"abc", {u"abc"}},
      {u"a\r\nb", {u"a", u"b"}},
      {u"a\rb\nc\r\n", {u"a", u"b", u"c"}},
      {u"\n\na\n\n\nb\n\n", {u"a", u"b"}},
      {u" \n\t", {u" ", u"\t"}},
      {u"x=\u20AC\ry", {u"x=\u20AC", u"y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::utf16ToUtf8(c.text));
    EXPECT_EQ(IniDocument::splitLines(c.text), c.lines);
  }
}

}  // namespace
}  // namespace mrv::strupdate

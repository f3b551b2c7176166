/*
 * Writes exact bytes to a temporary ini file and reads them back through the profile calls. Two
 * tables drive most of the checks: one maps file bytes, section and key to the text found, the
 * other maps a stored value to the integer parsed from it. A lookup that finds nothing shows up as
 * the default passed in, so the tests tell a missing key from an empty value by that default. The
 * remaining tests cover null arguments, small buffers and names without a folder.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "CaseLabel.h"
#include "IniFixture.h"

namespace {

using mrv::test::IniFixture;
using mrv::test::ScopedEnv;

struct ReadCase {
  const char* name;
  std::string bytes;
  const char16_t* section;
  const char16_t* key;
  std::optional<std::u16string> expected;  // nullopt: the default
};

// Found by GoogleTest through argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class IniReadTest : public IniFixture, public testing::TestWithParam<ReadCase> {};

TEST_P(IniReadTest, FindsValue) {
  const ReadCase& c = GetParam();
  setBytes(c.bytes);
  EXPECT_EQ(get(c.section, c.key), c.expected.value_or(kDefault));
}

using namespace std::string_literals;

const ReadCase kReadCases[] = {
    {"Plain", "[S]\nk=v\n", u"S", u"k", u"v"},
    {"AsciiCaseIgnored", "[Main Sec]\nSomeKey=v\n", u"mAIN sEC", u"SOMEKEY", u"v"},
    {"NonAsciiCaseMatters", "[\xC3\x84]\nk=v\n", u"\u00E4", u"k", std::nullopt},
    {"Trimmed", "[  S \t]\n \t k  =   two words \t\n", u"S", u"k", u"two words"},
    {"DoubleQuotes", "[S]\nk=\"  padded \"\n", u"S", u"k", u"  padded "},
    {"SingleQuotes", "[S]\nk='v'\n", u"S", u"k", u"v"},
    {"OnePairOnly", "[S]\nk=\"\"v\"\"\n", u"S", u"k", u"\"v\""},
    {"MismatchedQuotes", "[S]\nk=\"v'\n", u"S", u"k", u"\"v'"},
    {"LoneQuote", "[S]\nk=\"\n", u"S", u"k", u"\""},
    {"CommentsSkipped", "[S]\n;k=semicolon\n  #k=hash\nk=real\n", u"S", u"k", u"real"},
    {"CommentedOut", "[S]\n;k=semicolon\n", u"S", u"k", std::nullopt},
    {"BeforeAnySection", "k=top\n[S]\nj=1\n", u"S", u"k", std::nullopt},
    {"RepeatedSectionContinues", "[A]\nx=1\n[B]\ny=2\n[a]\nz=3\n", u"A", u"z", u"3"},
    {"FirstOccurrenceWins", "[A]\nk=1\nk=2\n[A]\nk=3\n", u"A", u"k", u"1"},
    {"OtherSectionNotUsed", "[A]\nk=1\n[B]\nj=2\n", u"B", u"k", std::nullopt},
    {"CrLf", "[S]\r\nk=v\r\n", u"S", u"k", u"v"},
    {"NoFinalNewline", "[S]\nk=v", u"S", u"k", u"v"},
    {"EmptyValue", "[S]\nk=\n", u"S", u"k", u""},
    {"EqualsInValue", "[S]\nk=a=b\n", u"S", u"k", u"a=b"},
    {"TextAfterHeader", "[S] trailing\nk=v\n", u"S", u"k", u"v"},
    {"UnclosedHeaderIgnored", "[S]\n[T\nk=v\n", u"S", u"k", u"v"},
    {"LineWithoutEquals", "[S]\nk\nk=v\n", u"S", u"k", u"v"},
    {"ValueEndsAtNul", "[S]\nk=ab\0cd\n"s, u"S", u"k", u"ab"},
    {"Utf8", "[S]\nk=w\xC3\xA9rt\n", u"S", u"k", u"w\u00E9rt"},
    {"Utf8WithMark", "\xEF\xBB\xBF[S]\nk=w\xC3\xA9rt\n", u"S", u"k", u"w\u00E9rt"},
    {"Cp1252", "[S]\nk=w\xE9rt \x80\n", u"S", u"k", u"w\u00E9rt \u20AC"},
    {"Utf16LeWithMark", IniFixture::utf16le(u"[S\u00E9]\r\nk=\u20AC1\r\n"), u"S\u00E9", u"k",
     u"\u20AC1"},
    {"Utf16LeOddByte", IniFixture::utf16le(u"[S]\nk=v\n") + "\x41", u"S", u"k", u"v"},
    {"Empty", "", u"S", u"k", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Ini, IniReadTest, testing::ValuesIn(kReadCases));

class IniGetTest : public IniFixture, public testing::Test {};

TEST_F(IniGetTest, MissingFileOrArgumentGivesDefault) {
  // Runs before setBytes, while the file does not exist yet.
  EXPECT_EQ(get(u"S", u"k"), kDefault);
  setBytes("[S]\nk=v\n");
  EXPECT_EQ(get(nullptr, u"k"), kDefault);
  EXPECT_EQ(get(u"S", nullptr), kDefault);
  char16_t buffer[8] = u"junk";
  // The default has 9 units; a buffer of 8 takes 7 of them and the terminator.
  EXPECT_EQ(iniGetPrivateProfileString(u"S", u"k", kDefault, buffer, 8, nullptr), 7u);
  // A null default acts as empty text: the old "junk" is replaced by a terminator and the count is
  // 0.
  EXPECT_EQ(iniGetPrivateProfileString(u"S", u"x", nullptr, buffer, 8, file_.c_str()), 0u);
  EXPECT_EQ(std::u16string(buffer), u"");
}

TEST_F(IniGetTest, CutsToCapacityAndCountsUnits) {
  setBytes("[S]\nk=abcdef\n");
  struct Cut {
    uint32_t capacity;
    uint32_t count;
    std::u16string text;
  };
  // Capacity includes the terminator but the count does not: 7 just fits "abcdef", 4 leaves "abc",
  // and 1 has room for the terminator alone.
  for (const Cut& cut :
       {Cut{7, 6, u"abcdef"}, Cut{100, 6, u"abcdef"}, Cut{4, 3, u"abc"}, Cut{1, 0, u""}}) {
    char16_t buffer[128];
    // A non-zero fill keeps a missing terminator from passing by luck.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(iniGetPrivateProfileString(u"S", u"k", kDefault, buffer, cut.capacity, file_.c_str()),
              cut.count);
    EXPECT_EQ(std::u16string(buffer), cut.text) << "capacity " << cut.capacity;
  }
  char16_t buffer[4] = u"xyz";
  // The default is cut by the same rule as a stored value, here to 3 units.
  EXPECT_EQ(iniGetPrivateProfileString(u"S", u"nope", u"default", buffer, 4, file_.c_str()), 3u);
  EXPECT_EQ(std::u16string(buffer), u"def");
  EXPECT_EQ(iniGetPrivateProfileString(u"S", u"k", kDefault, buffer, 0, file_.c_str()), 0u);
  EXPECT_EQ(std::u16string(buffer), u"def");  // capacity 0 writes nothing
  EXPECT_EQ(iniGetPrivateProfileString(u"S", u"k", kDefault, nullptr, 4, file_.c_str()), 0u);
}

TEST_F(IniGetTest, NameWithoutFolderIsInTheDataFolder) {
  ScopedEnv data("MARVO_DATA_PATH", folder_.path() + "/");
  setBytes("[S]\nk=in data\n");
  char16_t buffer[32];
  iniGetPrivateProfileString(u"S", u"k", kDefault, buffer, 32, u"test.ini");
  EXPECT_EQ(std::u16string(buffer), u"in data");
}

struct IntCase {
  const char* value;  // null: no such key
  int32_t expected;
};

void PrintTo(const IntCase& c, std::ostream* os) {
  *os << (c.value ? mrv::test::caseLabel(c.value) : "missing");
}

class IniIntTest : public IniFixture, public testing::TestWithParam<IntCase> {};

TEST_P(IniIntTest, ParsesLeadingNumber) {
  const IntCase& c = GetParam();
  // A null value writes the section without the key, unlike "", which writes "k=".
  setBytes(c.value ? std::string("[S]\nk=") + c.value + "\n" : "[S]\n");
  EXPECT_EQ(iniGetPrivateProfileInt(u"S", u"k", -77, file_.c_str()), c.expected)
      << (c.value ? c.value : "(missing)");
}

// Parsing stops at the first unit that is not a digit, so 0x10 gives 0. Quotes are removed first
// and blanks before the number are skipped, but a sign must be followed directly by a digit.
// Values out of range stop at the nearest limit. The minimum is written as -2147483647 - 1 because
// 2147483648 does not fit a 32-bit int.
const IntCase kIntCases[] = {
    {"42", 42},
    {"-17", -17},
    {"+8", 8},
    {"12abc", 12},
    {"007", 7},
    {"0x10", 0},
    {"\" 5\"", 5},
    {"abc", -77},
    {"-", -77},
    {"- 3", -77},
    {"", -77},
    {nullptr, -77},
    {"2147483647", 2147483647},
    {"2147483648", 2147483647},
    {"99999999999999999999999", 2147483647},
    {"-2147483648", -2147483647 - 1},
    {"-2147483649", -2147483647 - 1},
    {"-99999999999999999999999", -2147483647 - 1},
};

INSTANTIATE_TEST_SUITE_P(Ini, IniIntTest, testing::ValuesIn(kIntCases));

}  // namespace

/*
 * Checks that writing one ini value changes the file no more than needed, comparing whole files
 * byte for byte. A table covers where a key or section is placed and how encoding, line endings
 * and quoting carry over. Further tests cover refused input, folders, very large or binary
 * content, and writers that run at once. The concurrent tests share writeKeys and expectAllKeys:
 * each writer adds its own keys to one section, and a lost update then appears as a missing key.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "IniFixture.h"
#include "support/ChildTestProcess.h"

namespace {

using mrv::test::IniFixture;
using mrv::test::ScopedEnv;
using namespace std::string_literals;

struct WriteCase {
  const char* name;
  std::optional<std::string> before;  // nullopt: no file yet
  const char16_t* section;
  const char16_t* key;
  std::u16string value;
  std::string after;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.name;
}

class IniWriteTest : public IniFixture, public testing::TestWithParam<WriteCase> {};

TEST_P(IniWriteTest, ChangesOnlyWhatItMust) {
  const WriteCase& c = GetParam();
  if (c.before) setBytes(*c.before);
  ASSERT_EQ(set(c.section, c.key, c.value.c_str()), MRV_RUNTIME_OK);
  EXPECT_EQ(bytes(), c.after);
  // Reading back proves the quoting and encoding chosen by the write are undone by the read, which
  // the byte comparison alone cannot show.
  EXPECT_EQ(get(c.section, c.key), c.value);
}

// A replaced value keeps the text before it, so "  K = old   " becomes "  K = new" and the
// trailing blanks go. A new key follows the last key line of the section's last occurrence, ahead
// of blank lines and comments, or follows the header if there are no keys. Line endings copy the
// file's own. A value in quotes gets an outer pair, since reading would otherwise strip its own.
// With a UTF-8 mark, the stray FF does not turn the file into Windows-1252.
const WriteCase kWriteCases[] = {
    {"NewFile", std::nullopt, u"S", u"k", u"v", "[S]\nk=v\n"},
    {"ReplacesFirstKeyKeepsOtherLines",
     "; top\r\nk=none\r\n[Other]\r\nk=other\r\njunk line\r\n[S]\r\n  K = old   \r\nk=2nd\r\n"
     "# end\r\n",
     u"S", u"k", u"new",
     "; top\r\nk=none\r\n[Other]\r\nk=other\r\njunk line\r\n[S]\r\n  K = new\r\nk=2nd\r\n"
     "# end\r\n"},
    {"ReplacesEmptyValue", "[S]\nk=\n", u"S", u"k", u"v", "[S]\nk=v\n"},
    {"KeepsSpellingOfNames", "[Sec]\nKey=old\n", u"SEC", u"key", u"new", "[Sec]\nKey=new\n"},
    {"NewKeyAfterLastKeyLine", "[S]\na=1\nb=2\n\n; about T\n[T]\nc=3\n", u"S", u"new", u"x",
     "[S]\na=1\nb=2\nnew=x\n\n; about T\n[T]\nc=3\n"},
    {"NewKeyInRepeatedSection", "[S]\na=1\n[T]\nc=3\n[S]\nb=2\n[U]\n", u"s", u"new", u"x",
     "[S]\na=1\n[T]\nc=3\n[S]\nb=2\nnew=x\n[U]\n"},
    {"NewKeyInSectionWithoutKeys", "[S]\n; nothing yet\n[T]\n", u"S", u"new", u"x",
     "[S]\nnew=x\n; nothing yet\n[T]\n"},
    {"NewSectionAtEnd", "k=top\n[S]\na=1\n", u"T", u"k", u"v", "k=top\n[S]\na=1\n[T]\nk=v\n"},
    {"TerminatesLastLine", "[S]\r\na=1", u"S", u"b", u"2", "[S]\r\na=1\r\nb=2\r\n"},
    {"KeyBeforeSectionsNotReplaced", "k=top\n[S]\n", u"S", u"k", u"v", "k=top\n[S]\nk=v\n"},
    {"QuotesPaddedValue", "[S]\n", u"S", u"k", u" padded ", "[S]\nk=\" padded \"\n"},
    {"QuotesQuotedValue", "[S]\n", u"S", u"k", u"'x'", "[S]\nk=\"'x'\"\n"},
    {"EmptyValue", "[S]\nk=old\n", u"S", u"k", u"", "[S]\nk=\n"},
    {"Utf8WithMark", "\xEF\xBB\xBF[S]\nbad=\xFF\nk=old\n", u"S", u"k", u"\u00E9",
     "\xEF\xBB\xBF[S]\nbad=\xFF\nk=\xC3\xA9\n"},
    {"Cp1252", "[S]\nx=\xE9\nk=old\n", u"S", u"k", u"\u00E9\u20AC", "[S]\nx=\xE9\nk=\xE9\x80\n"},
    {"Utf16Le", IniFixture::utf16le(u"; \u00E9\r\n[S]\r\nk=old\r\n"), u"S", u"k", u"\u20AC",
     IniFixture::utf16le(u"; \u00E9\r\n[S]\r\nk=\u20AC\r\n")},
    {"Utf16LeNewSection", IniFixture::utf16le(u"[S]\r\n"), u"T", u"k", u"v",
     IniFixture::utf16le(u"[S]\r\n[T]\r\nk=v\r\n")},
};

INSTANTIATE_TEST_SUITE_P(Ini, IniWriteTest, testing::ValuesIn(kWriteCases));

class IniStoreTest : public IniFixture, public testing::Test {};

// The first value creates the file and each later one replaces it. Padding and quotes are the
// fragile ones, as a plain write would lose them to trimming and unquoting.
TEST_F(IniStoreTest, ValuesReadBackUnchanged) {
  for (const char16_t* value : {u"  padded ", u"\"quoted\"", u"'single'", u"tab\t", u"a = b",
                                u"x;y", u"#hash", u"[bracket]", u"\u00E9\u20AC\U0001F600"}) {
    ASSERT_EQ(set(u"S", u"k", value), MRV_RUNTIME_OK);
    EXPECT_EQ(get(u"S", u"k"), value);
  }
}

TEST_F(IniStoreTest, CharactersWithoutMappingBecomeQuestionMarks) {
  setBytes("[S]\nx=\xE9\n");  // Windows-1252, kept when writing
  ASSERT_EQ(set(u"S", u"k", u"\u03A9"), MRV_RUNTIME_OK);
  EXPECT_EQ(bytes(), "[S]\nx=\xE9\nk=?\n");
}

TEST_F(IniStoreTest, RefusesWhatCannotBeStoredAndLeavesFile) {
  const std::string before = "[S]\nk=v\n";
  setBytes(before);
  struct Refused {
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
  };
  // Each of these would read back as something else: a line break splits the line, '=' in a key
  // moves the split, a leading '[' or ';' makes a header or comment, ']' ends the section name
  // early, and a blank key trims to nothing.
  for (const Refused& r :
       {Refused{u"S", u"k", u"a\nb"}, Refused{u"S", u"k", u"a\rb"}, Refused{u"S", u"a=b", u"v"},
        Refused{u"S", u"", u"v"}, Refused{u"S", u"  ", u"v"}, Refused{u"S", u"[x", u"v"},
        Refused{u"S", u";x", u"v"}, Refused{u"a]b", u"k", u"v"}, Refused{u"a\nb", u"k", u"v"},
        Refused{nullptr, u"k", u"v"}, Refused{u"S", nullptr, u"v"}, Refused{u"S", u"k", nullptr}}) {
    EXPECT_EQ(set(r.section, r.key, r.value), MRV_RUNTIME_INVALID_PARAMETER);
  }
  EXPECT_EQ(iniWritePrivateProfileString(u"S", u"k", u"v", nullptr), MRV_RUNTIME_INVALID_PARAMETER);
  EXPECT_EQ(bytes(), before);
}

TEST_F(IniStoreTest, WritesIntegersAsDecimal) {
  ASSERT_EQ(iniWritePrivateProfileInt(u"S", u"a", -5, file_.c_str()), MRV_RUNTIME_OK);
  ASSERT_EQ(iniWritePrivateProfileInt(u"S", u"b", -2147483647 - 1, file_.c_str()), MRV_RUNTIME_OK);
  EXPECT_EQ(bytes(), "[S]\na=-5\nb=-2147483648\n");
  EXPECT_EQ(iniGetPrivateProfileInt(u"S", u"b", 0, file_.c_str()), -2147483647 - 1);
}

TEST_F(IniStoreTest, CreatesMissingDataFolder) {
  // Two missing levels, and both must be created by the write.
  const std::string data = folder_.file("data/sub");
  ScopedEnv env("MARVO_DATA_PATH", data);
  ASSERT_EQ(iniWritePrivateProfileString(u"S", u"k", u"v", u"new.ini"), MRV_RUNTIME_OK);
  EXPECT_EQ(mrv::test::readFileBytes(data + "/new.ini"), "[S]\nk=v\n");
}

TEST_F(IniStoreTest, RelativeNameWithoutDataFolderIsRefused) {
#ifdef _WIN32
  GTEST_SKIP()
      << "the C runtime removes a variable set to \"\": an empty data folder cannot be set";
#endif
  ScopedEnv env("MARVO_DATA_PATH", "");
  EXPECT_EQ(iniWritePrivateProfileString(u"S", u"k", u"v", u"new.ini"), MRV_RUNTIME_PATH_NOT_FOUND);
}

TEST_F(IniStoreTest, UnreadableFileIsNotReplaced) {
  ASSERT_TRUE(std::filesystem::create_directory(path_));  // reading a folder fails
  // A failed read must not count as an empty file, or the write would put a new file in place of
  // what it could not read.
  EXPECT_NE(set(u"S", u"k", u"v"), MRV_RUNTIME_OK);
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

std::u16string keyName(int writer, int index) {
  const std::string name = "w" + std::to_string(writer) + "k" + std::to_string(index);
  // Widening char by char is enough because the name is plain ASCII.
  return std::u16string(name.begin(), name.end());
}

constexpr int kKeysPerWriter = 25;

void writeKeys(const std::u16string& file, int writer) {
  for (int i = 0; i < kKeysPerWriter; ++i) {
    // The result is not checked here; a failed or lost write shows up later in expectAllKeys as
    // -1. Values identify their writer: writer 3, index 7 stores 3007 under w3k7.
    iniWritePrivateProfileInt(u"S", keyName(writer, i).c_str(), writer * 1000 + i, file.c_str());
  }
}

void expectAllKeys(const std::u16string& file, int writers) {
  for (int w = 0; w < writers; ++w) {
    for (int i = 0; i < kKeysPerWriter; ++i) {
      EXPECT_EQ(iniGetPrivateProfileInt(u"S", keyName(w, i).c_str(), -1, file.c_str()),
                w * 1000 + i);
    }
  }
}

TEST_F(IniStoreTest, ConcurrentThreadsLoseNothing) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  // std::thread copies file_ for each writer, so no string is shared between threads.
  for (int w = 0; w < kThreads; ++w) threads.emplace_back(writeKeys, file_, w);
  for (std::thread& thread : threads) thread.join();
  expectAllKeys(file_, kThreads);
}

// A writer of the test below, in a process of its own: "<writer> <file>".
TEST(IniStoreChild, WritesItsKeys) {
  const std::optional<std::string> argument = mrv::test::childTestArgument();
  if (!argument) GTEST_SKIP() << "runs only as a child of the test below";
  // Splits at the first space, so the path itself may contain spaces.
  const size_t space = argument->find(' ');
  ASSERT_NE(space, std::string::npos) << *argument;
  writeKeys(mrv::platform::utf8ToUtf16(argument->substr(space + 1)),
            std::stoi(argument->substr(0, space)));
}

TEST_F(IniStoreTest, ConcurrentProcessesLoseNothing) {
  constexpr int kProcesses = 4;
  std::vector<std::unique_ptr<mrv::test::ChildTestProcess>> children;
  // The children are all started before the first result is asked for, so their writes can
  // overlap.
  for (int w = 0; w < kProcesses; ++w) {
    children.push_back(std::make_unique<mrv::test::ChildTestProcess>(
        "IniStoreChild.WritesItsKeys", std::to_string(w) + " " + path_));
    ASSERT_TRUE(children.back()->started());
  }
  for (auto& child : children) EXPECT_TRUE(child->succeeded());
  expectAllKeys(file_, kProcesses);
}

TEST_F(IniStoreTest, BinaryJunkIsKeptAndStillWritable) {
  // A fixed seed gives the same junk on each run, so a failure can be repeated.
  std::mt19937 random(20240611);
  std::string junk(256 * 1024, '\0');
  for (char& byte : junk) byte = static_cast<char>(random() & 0xFF);
  setBytes(junk);
  EXPECT_EQ(get(u"S", u"k"), kDefault);
  EXPECT_EQ(iniGetPrivateProfileInt(u"S", u"k", 9, file_.c_str()), 9);
  ASSERT_EQ(set(u"Written Section", u"k", u"v"), MRV_RUNTIME_OK);
  EXPECT_EQ(get(u"Written Section", u"k"), u"v");
  // The new section is appended, leaving the junk as an unchanged prefix.
  EXPECT_EQ(bytes().substr(0, junk.size()), junk);
}

TEST_F(IniStoreTest, GiantLineAndNulsAreHandled) {
  const std::string giant(4 * 1024 * 1024, 'x');
  setBytes("[S]\0\n[S]\nk="s + giant + "\nn=\0\0\n"s);
  // get has a buffer of 256 units, so 255 of the 4 MiB value fit before the terminator.
  EXPECT_EQ(get(u"S", u"k"), std::u16string(255, u'x'));
  EXPECT_EQ(get(u"S", u"n"), u"");
  ASSERT_EQ(set(u"S", u"n", u"set"), MRV_RUNTIME_OK);
  // The value of n started with a NUL and read as empty; replacing it removes both NULs, while the
  // one after the first header stays.
  EXPECT_EQ(bytes(), "[S]\0\n[S]\nk="s + giant + "\nn=set\n"s);
}

}  // namespace

/*
 * Checks the getters for the program, data and log folders and GetProgramModulePath, which joins a
 * module name to the program folder. Table rows set or unset the environment variable, call the
 * function and compare the text, which pins down the defaults of each platform, the removal of
 * trailing separators and the change from UTF-8 to UTF-16. The remaining tests cover what the
 * tables cannot: the default program folder on Windows, how long a returned pointer stays
 * readable, and null arguments.
 */
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <optional>
#include <string>

#include "host/mrvCmnOS.h"
#include "support/TempFolder.h"

namespace {

using mrv::test::ScopedEnv;

using FolderGetter = const char16_t* (*)();

struct FolderCase {
  const char* name;
  const char* variable;
  FolderGetter getter;
  // Optional because unset and set to "" are different inputs outside Windows: unset gives the
  // default folder, empty does not.
  std::optional<std::string> value;        // nullopt: the variable is unset
  std::optional<std::u16string> expected;  // nullopt: a null pointer
};

// GoogleTest picks this up by argument type, so a failing row is shown by its name.
void PrintTo(const FolderCase& c, std::ostream* os) {
  *os << c.name;
}

class FolderTest : public testing::TestWithParam<FolderCase> {};

TEST_P(FolderTest, ReturnsVariableOrDefault) {
  const FolderCase& c = GetParam();
  // Set before the getter is called, and kept until the test ends.
  ScopedEnv env(c.variable, c.value);
  const char16_t* folder = c.getter();
  if (!c.expected) {
    // A null pointer gets a branch of its own because a string cannot be built from one.
    EXPECT_EQ(folder, nullptr);
  } else {
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(std::u16string(folder), *c.expected);
  }
}

#ifdef _WIN32
// wine's and Windows' ProgramData.
const std::u16string kProgramData = u"C:\\ProgramData";
#endif

// Trailing slashes and backslashes go, however many there are, but a lone "/" stays, as removing
// it would leave no folder. An empty variable gives a null pointer for the program folder and an
// empty text for the data and log folders. The Windows rows use kProgramData, which must be
// defined above this table because such globals are initialised in order.
const FolderCase kFolderCases[] = {
    {"ProgramSet", "MARVO_PROGRAM_PATH", fsGetMarvoProgramPath, "/srv/mrv", u"/srv/mrv"},
#ifndef _WIN32
    {"ProgramUnset", "MARVO_PROGRAM_PATH", fsGetMarvoProgramPath, std::nullopt, u"/opt/marvo"},
    {"ProgramEmpty", "MARVO_PROGRAM_PATH", fsGetMarvoProgramPath, "", std::nullopt},
#endif
    {"ProgramSlash", "MARVO_PROGRAM_PATH", fsGetMarvoProgramPath, "/srv/mrv/", u"/srv/mrv"},
    {"ProgramBackslashes", "MARVO_PROGRAM_PATH", fsGetMarvoProgramPath, "C:\\mrv\\\\", u"C:\\mrv"},
    {"ProgramRootKept", "MARVO_PROGRAM_PATH", fsGetMarvoProgramPath, "/", u"/"},
    {"ProgramUtf8", "MARVO_PROGRAM_PATH", fsGetMarvoProgramPath, "/opt/m\xC3\xA4rvo",
     u"/opt/m\u00E4rvo"},
    {"DataSet", "MARVO_DATA_PATH", fsGetMarvoDataPath, "/srv/data//", u"/srv/data"},
#ifdef _WIN32
    // The C runtime removes a variable set to "", so there empty is unset.
    {"DataUnset", "MARVO_DATA_PATH", fsGetMarvoDataPath, std::nullopt, kProgramData + u"\\Marvo"},
    {"LogUnset", "MARVO_LOG_PATH", fsGetMarvoLogPath, std::nullopt,
     kProgramData + u"\\Marvo\\Logs"},
#else
    {"DataUnset", "MARVO_DATA_PATH", fsGetMarvoDataPath, std::nullopt, u"/var/opt/marvo"},
    {"DataEmpty", "MARVO_DATA_PATH", fsGetMarvoDataPath, "", u""},
#endif
    {"LogSet", "MARVO_LOG_PATH", fsGetMarvoLogPath, "/srv/log\\", u"/srv/log"},
#ifndef _WIN32
    {"LogUnset", "MARVO_LOG_PATH", fsGetMarvoLogPath, std::nullopt, u"/var/log/marvo"},
    {"LogEmpty", "MARVO_LOG_PATH", fsGetMarvoLogPath, "", u""},
#endif
};

INSTANTIATE_TEST_SUITE_P(Folders, FolderTest, testing::ValuesIn(kFolderCases));

#ifdef _WIN32
// Without a variable the program folder is the one the modules are in (the tests' own).
TEST(FolderDefaults, ProgramFolderHoldsTheModules) {
  ScopedEnv env("MARVO_PROGRAM_PATH", std::nullopt);
  wchar_t self[1024];
  // A null module means the running executable. The result is its length, or 0 on failure.
  const DWORD length = GetModuleFileNameW(nullptr, self, 1024);
  ASSERT_GT(length, 0u);
  std::u16string expected(self, self + length);
  // Cuts from the last separator of either kind, so "C:\t\a.exe" becomes "C:\t".
  expected.erase(expected.find_last_of(u"\\/"));
  const char16_t* folder = fsGetMarvoProgramPath();
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(std::u16string(folder), expected);
}
#endif

TEST(FolderTexts, StayValidAfterTheEnvironmentChanges) {
  const char16_t* first = nullptr;
  {
    // The block ends this setting while the pointer taken inside it lives on, which is the case
    // under test.
    ScopedEnv env("MARVO_DATA_PATH", "/first/data");
    first = fsGetMarvoDataPath();
  }
  ScopedEnv env("MARVO_DATA_PATH", "/second/data");
  const char16_t* second = fsGetMarvoDataPath();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Read only after the second call, so a getter that reused one buffer would show "/second/data"
  // here.
  EXPECT_EQ(std::u16string(first), u"/first/data");
  EXPECT_EQ(std::u16string(second), u"/second/data");
  // Each distinct value is kept once, so asking again does not grow memory.
  EXPECT_EQ(fsGetMarvoDataPath(), second);
}

struct ModulePathCase {
  const char* name;
  std::optional<std::string> programFolder;
  // In UTF-16 units, with the terminator counted.
  uint32_t capacity;
  int32_t result;
  // Not compared when the result is MRV_RUNTIME_PATH_NOT_FOUND or the capacity is 0. The separator
  // is a backslash even after a folder written with slashes.
  std::u16string expected;
};

void PrintTo(const ModulePathCase& c, std::ostream* os) {
  *os << c.name;
}

class ModulePathTest : public testing::TestWithParam<ModulePathCase> {};

TEST_P(ModulePathTest, JoinsProgramFolderAndName) {
  const ModulePathCase& c = GetParam();
  ScopedEnv env("MARVO_PROGRAM_PATH", c.programFolder);
  char16_t buffer[64];
  // Filled so that the empty text expected when the path is one unit too long has to come from a
  // terminator the call wrote.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(GetProgramModulePath(u"mrvEngLdr.so", buffer, c.capacity), c.result);
  // With a capacity of 0 the call may write nothing, so the buffer holds no terminator and must
  // not be read as a string.
  if (c.capacity > 0 && c.result != MRV_RUNTIME_PATH_NOT_FOUND) {
    EXPECT_EQ(std::u16string(buffer), c.expected);
  }
}

// "/srv/mrv\mrvEngLdr.so" is 21 units and needs 22 with the terminator.
const ModulePathCase kModulePathCases[] = {
    {"Fits", "/srv/mrv/", 64, MRV_RUNTIME_OK, u"/srv/mrv\\mrvEngLdr.so"},
    {"FitsExactly", "/srv/mrv", 22, MRV_RUNTIME_OK, u"/srv/mrv\\mrvEngLdr.so"},
    {"OneShort", "/srv/mrv", 21, MRV_RUNTIME_BUFFER_TOO_SMALL, u""},
    {"NoCapacity", "/srv/mrv", 0, MRV_RUNTIME_BUFFER_TOO_SMALL, u""},
#ifndef _WIN32
    {"DefaultFolder", std::nullopt, 64, MRV_RUNTIME_OK, u"/opt/marvo\\mrvEngLdr.so"},
    {"NoProgramFolder", "", 64, MRV_RUNTIME_PATH_NOT_FOUND, u""},
#endif
};

INSTANTIATE_TEST_SUITE_P(Folders, ModulePathTest, testing::ValuesIn(kModulePathCases));

TEST(ModulePath, NullArgumentsAreRefused) {
  char16_t buffer[8];
  // The name and the buffer are each null in turn, with a capacity that would otherwise be usable.
  EXPECT_EQ(GetProgramModulePath(nullptr, buffer, 8), MRV_RUNTIME_INVALID_PARAMETER);
  EXPECT_EQ(GetProgramModulePath(u"x", nullptr, 8), MRV_RUNTIME_INVALID_PARAMETER);
}

}  // namespace

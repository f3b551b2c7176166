// What only Windows has: a replace over an existing file, drive-letter and UNC paths, the
// MachineGuid behind the hardware id, and LockFileEx between two processes.
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/mrvCmnOS.h"
#include "host/mrvLog.h"
#include "mrv/platform/FileStore.h"
#include "mrv/platform/Text.h"
#include "support/TempFolder.h"

namespace {

using mrv::test::ScopedEnv;
using mrv::test::TempFolder;

// Checks saving, locking, path rules and the hardware id against the real Windows file system and
// registry. Two tests need a second process, so startChild runs this same executable again with a
// gtest filter that selects one child test. The parent sets an environment variable first and the
// child inherits it; without that variable the child tests skip, so a normal run passes over them.
// The parent follows the child through its process handle and through the files that appear in a
// temporary folder, then checks what the child left there.
constexpr char kChildVariable[] = "MRV_LOCK_TEST_CHILD";
constexpr char kSaverVariable[] = "MRV_SAVE_TEST_FILE";
// Large enough that a save takes a while, so a kill often lands in the middle of one.
constexpr size_t kValueUnits = 1 << 20;
constexpr int kKillAttempts = 20;
// Only a bound, so that a saver nobody kills still ends by itself.
constexpr int kSaverRounds = 100000;

std::u16string wide(const std::string& text) {
  return mrv::platform::utf8ToUtf16(text);
}

TEST(WindowsSave, ReplacesAnExistingFileAgainAndAgain) {
  TempFolder folder;
  const std::u16string file = wide(folder.file("store.ini"));
  for (const char16_t* value : {u"first", u"second", u"third"}) {
    ASSERT_EQ(iniWritePrivateProfileString(u"S", u"k", value, file.c_str()), MRV_RUNTIME_OK);
    char16_t read[16] = {};
    iniGetPrivateProfileString(u"S", u"k", u"", read, 16, file.c_str());
    EXPECT_EQ(std::u16string(read), value);
  }
  // The raw bytes are searched as well, because reading the key back would not show an old value
  // left elsewhere in the file.
  const std::string stored = mrv::test::readFileBytes(folder.file("store.ini"));
  EXPECT_NE(stored.find("k=third"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("first"), std::string::npos) << stored;
}

struct AbsoluteCase {
  const char* path;
  bool absolute;
};

// A drive letter alone is not enough: C:x.ini is relative to the current folder of drive C, so
// only a separator after the colon makes the path absolute.
TEST(WindowsPaths, DriveLettersAndSharesAreAbsolute) {
  const AbsoluteCase cases[] = {
      {"C:\\ProgramData\\x.ini", true},
      {"Z:/tmp/x.ini", true},
      {"\\\\server\\share\\x", true},
      {"//server/share/x", true},
      {"x.ini", false},
      {"C:x.ini", false},
      {"sub\\x.ini", false},
  };
  for (const AbsoluteCase& c : cases) {
    EXPECT_EQ(mrv::platform::isAbsolutePath(c.path), c.absolute) << c.path;
  }
}

TEST(WindowsPaths, IniFileWithADriveLetterIsNotInTheDataFolder) {
  TempFolder data;
  TempFolder elsewhere;
  ScopedEnv env("MARVO_DATA_PATH", data.path());
  std::string path = elsewhere.file("direct.ini");
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  // The test means nothing unless the temporary folder is on a drive letter.
  ASSERT_EQ(path[1], ':') << path;
  ASSERT_EQ(iniWritePrivateProfileString(u"S", u"k", u"v", wide(path).c_str()), MRV_RUNTIME_OK);
  // Reading through the same path proves the file was not placed under the data folder. The
  // section header at byte 0 also rules out a byte order mark.
  EXPECT_EQ(mrv::test::readFileBytes(path).substr(0, 3), "[S]");
}

TEST(WindowsHardwareId, IsTheHashOfTheMachineGuid) {
  ScopedEnv env("MARVO_MACHINE_ID_FILE", std::nullopt);
  wchar_t guid[128] = {};
  DWORD size = sizeof guid;
  // The flag selects the 64-bit registry view, so a 32-bit build reads the same value.
  // RegGetValueW takes the size in bytes and ends the string with a null, which wcslen below
  // relies on.
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                         RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, guid, &size),
            ERROR_SUCCESS);
  const std::string text = mrv::platform::utf16ToUtf8(std::u16string(guid, guid + wcslen(guid)));
  ASSERT_FALSE(text.empty());
  uint8_t expected[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, expected, text.data(), text.size());
  uint8_t id[32] = {};
  ASSERT_EQ(GetHardwareId(0, id), MRV_RUNTIME_OK);
  EXPECT_EQ(std::string(id, id + 32), std::string(expected, expected + 32));
}

// The child: one counter increment, which must wait for the parent's lock.
TEST(WindowsLockChild, AddsOneCounter) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs only as the child of the lock test";
  EXPECT_EQ(logAddCounter(u"hits", 1), MRV_RUNTIME_OK);
}

// Returns the process handle, which the caller must close, or null when the process did not start.
HANDLE startChild(const wchar_t* filter) {
  wchar_t self[MAX_PATH * 4];
  GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + filter;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer. The null
  // environment hands down the variables set by ScopedEnv, and FALSE keeps the parent's handles,
  // including a held lock, out of the child.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

TEST(WindowsLock, ExcludesAnotherProcess) {
  TempFolder log;
  ScopedEnv logPath("MARVO_LOG_PATH", log.path());
  ScopedEnv child(kChildVariable, "1");
  HANDLE process = nullptr;
  {
    // This must be the very file logAddCounter locks, or the child would not wait. The lock ends
    // with the block, which lets the child go on.
    mrv::platform::FileLock lock(log.file("counters.txt.lock"));
    ASSERT_TRUE(lock.locked());
    process = startChild(L"WindowsLockChild.*");
    ASSERT_NE(process, nullptr);
    // The wait is what is tested: the child must still be blocked on the lock.
    EXPECT_EQ(WaitForSingleObject(process, 1000), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(mrv::platform::pathExists(log.file("counters.txt")));
  }
  EXPECT_EQ(WaitForSingleObject(process, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  // Starts as a failure, so an exit code that could not be read does not pass.
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  EXPECT_EQ(code, 0u);
  // A skipped child also exits with 0; only the counter itself proves that it did the work.
  EXPECT_EQ(mrv::test::readFileBytes(log.file("counters.txt")), "hits=1\n");
}

// The saver child: saves a large value, alternating its letter, until it is killed.
TEST(WindowsSaveChild, SavesUntilKilled) {
  const char* file = std::getenv(kSaverVariable);
  if (!file) GTEST_SKIP() << "runs only as the child of the kill test";
  const std::u16string path = wide(file);
  for (int round = 0; round < kSaverRounds; ++round) {
    const std::u16string value(kValueUnits, round % 2 ? u'b' : u'a');
    ASSERT_EQ(iniWritePrivateProfileString(u"S", u"k", value.c_str(), path.c_str()),
              MRV_RUNTIME_OK);
  }
}

bool hasTemporary(const std::string& folder) {
  std::vector<std::string> names;
  mrv::platform::listFolder(folder, &names);
  for (const std::string& name : names) {
    if (name.find(".mrv-save.") != std::string::npos) return true;
  }
  return false;
}

// A saver killed with TerminateProcess in the middle of a save leaves the file whole and its
// temporary behind; the next save removes the temporary.
TEST(WindowsSave, KilledSaveLeavesTheFileWholeAndTheNextSaveSweeps) {
  TempFolder folder;
  const std::string file = folder.file("store.ini");
  ASSERT_EQ(iniWritePrivateProfileString(u"S", u"k", u"start", wide(file).c_str()), MRV_RUNTIME_OK);
  ScopedEnv saver(kSaverVariable, file);
  bool killedMidSave = false;
  for (int attempt = 0; attempt < kKillAttempts && !killedMidSave; ++attempt) {
    const HANDLE process = startChild(L"WindowsSaveChild.*");
    ASSERT_NE(process, nullptr);
    // Until a save is under way (or the child ended on its own).
    while (!hasTemporary(folder.path()) && WaitForSingleObject(process, 1) == WAIT_TIMEOUT) {
    }
    TerminateProcess(process, 9);
    // TerminateProcess returns before the process is gone, so the folder is looked at only after
    // this wait.
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    // The save may have finished between the sighting and the kill. Then no temporary is left and
    // another attempt starts from a clean folder.
    killedMidSave = hasTemporary(folder.path());
  }
  ASSERT_TRUE(killedMidSave) << "no kill landed in a save";
  // Room for 7 units and the null, so a large saved value reads back as seven equal letters.
  char16_t value[8] = {};
  iniGetPrivateProfileString(u"S", u"k", u"", value, 8, wide(file).c_str());
  const std::u16string kept(value);
  EXPECT_TRUE(kept == u"start" || kept == u"aaaaaaa" || kept == u"bbbbbbb") << "torn file";
  ASSERT_EQ(iniWritePrivateProfileString(u"S", u"k", u"after", wide(file).c_str()), MRV_RUNTIME_OK);
  EXPECT_FALSE(hasTemporary(folder.path())) << "the abandoned temporary is still there";
}

}  // namespace

/*
 * Checks how ProxySettingsExt reads setup/Proxy.ini, when refresh() reads it again and what it
 * reports as changed. The fixture points MARVO_PROGRAM_PATH at a temporary folder, sets the tick
 * count by hand and counts file reads through a fault-injecting environment. A reload thus shows
 * as one more read and a new lastReloadTick(). Tests of the parsing alone call loadFromFile(),
 * which works without regard to the interval.
 */
#include "config/ProxySettingsExt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "FakeTickCount.h"
#include "IniFileBytes.h"
#include "api/ResultCodes.h"
#include "doubles/FaultInjectionEnv.h"
#include "support/TempFolder.h"

namespace mrv::strupdate {
namespace {

using test::EnvCall;
using test::FakeTickCount;

constexpr uint32_t kInterval = ProxySettingsExt::kDefaultReloadIntervalMs;

// A new object starts with these values, and a load that finds no readable file goes back to them
// instead of keeping the old ones.
void expectDefaults(const ProxySettingsExt& settings) {
  EXPECT_EQ(settings.proxyType, 0);
  EXPECT_EQ(settings.authorization, 0);
  EXPECT_EQ(settings.port, 8080);
  EXPECT_EQ(settings.proxyName, "");
  EXPECT_EQ(settings.userName, "");
  EXPECT_EQ(settings.userPass, "");
}

// The reload time is shared by the whole process, so every test starts by moving the tick
// count far enough that the next refresh of any object reloads.
class ProxySettingsExtTest : public testing::Test {
 protected:
  void SetUp() override {
    // writeProxyIni() writes into this folder and does not create it.
    std::filesystem::create_directory(folder_.file("setup"));
    forceReloadOnNextRefresh();
  }

  // Adds 0x40000000 ms, about twelve days, to the last reload. From 0xD0000000 the sum wraps to
  // 0x10000000, which is below the last reload and so also counts as due.
  static void forceReloadOnNextRefresh() {
    // Past any interval used here, or wrapped below the last reload; never 0, which would make
    // every following refresh reload as well.
    uint32_t tick = ProxySettingsExt::lastReloadTick() + 0x40000000u;
    if (tick == 0) tick = 1;
    FakeTickCount::set(tick);
  }

  void writeProxyIni(const std::string& bytes) {
    test::writeFileBytes(folder_.file("setup/Proxy.ini"), bytes);
  }
  void writeProxySettings(const std::u16string& lines) {
    // Written as UTF-16 with its mark, so the values may hold characters that the ANSI code page
    // lacks.
    writeProxyIni(test::utf16LeBytes(u"[ProxySettings]\r\n" + lines));
  }
  void removeProxyIni() { std::filesystem::remove(folder_.file("setup/Proxy.ini")); }

  // Refreshes, expecting success, and gives `changed`.
  static bool refreshed(ProxySettingsExt& settings) {
    // Starts as false on each call, so a true can only come from this refresh.
    bool changed = false;
    EXPECT_EQ(settings.refresh(changed), kResultOk);
    return changed;
  }
  uint64_t reads() const { return env_.calls(EnvCall::kReadFile); }

  test::TempFolder folder_;
  // Needs folder_'s path, so it must stay declared after it.
  test::ScopedEnv programFolder_{"MARVO_PROGRAM_PATH", folder_.path()};
  test::FaultInjectionEnv env_{platform::Env::defaultEnv()};
  ProxySettingsExt settings_{&env_};
};

TEST_F(ProxySettingsExtTest, FirstRefreshReloadsAndReportsWhetherValuesDiffer) {
  struct Case {
    const char* name;
    std::optional<std::u16string> lines;  // nullopt: no Proxy.ini
    bool changed;
  };
  // The flag compares values and does not tell whether a file was read: a file that spells out the
  // defaults gives false.
  const Case cases[] = {
      {"no file", std::nullopt, false},
      {"no keys", u"", false},
      {"the defaults spelt out", u"ProxyType=0\r\nAuthorization=0\r\nPort=8080\r\nUserPass=",
       false},
      {"an HTTP proxy", u"ProxyType=1\r\nProxyName=proxy.local\r\n", true},
      {"only the port", u"Port=3128", true},
      {"only a password", u"UserPass=cGFzcw==", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.lines) {
      writeProxySettings(*c.lines);
    } else {
      removeProxyIni();
    }
    forceReloadOnNextRefresh();
    // A new object holds the defaults, so they are what the file's values are compared with.
    ProxySettingsExt fresh(&env_);
    const uint64_t readsBefore = reads();
    EXPECT_EQ(refreshed(fresh), c.changed);
    // A missing file also costs one read call, and the reload time below moves on as well, so the
    // file is not tried again before the interval has passed.
    EXPECT_EQ(reads(), readsBefore + 1);
    EXPECT_EQ(ProxySettingsExt::lastReloadTick(), FakeTickCount::now());
  }
}

TEST_F(ProxySettingsExtTest, ReadsAllSixValuesWithTextsInUtf8) {
  writeProxySettings(
      u"ProxyType=3\r\nAuthorization=2\r\nPort=1080\r\nProxyName=pr\u00F8xy.\u4E2D.local\r\n"
      u"UserName=j\u00FCrgen\r\nUserPass=cGFzczp3b3Jk\r\n");
  EXPECT_TRUE(refreshed(settings_));
  EXPECT_EQ(settings_.proxyType, 3);
  EXPECT_EQ(settings_.authorization, 2);
  EXPECT_EQ(settings_.port, 1080);
  // The file's UTF-16 becomes UTF-8: U+00F8 is C3 B8 and U+4E2D is E4 B8 AD.
  EXPECT_EQ(settings_.proxyName, "pr\xC3\xB8xy.\xE4\xB8\xAD.local");
  EXPECT_EQ(settings_.userName, "j\xC3\xBCrgen");
  EXPECT_EQ(settings_.userPass, "pass:word");
  // The password's own colon stays, so only the first colon here was added by the join.
  EXPECT_EQ(settings_.credentials(), "j\xC3\xBCrgen:pass:word");
}

TEST_F(ProxySettingsExtTest, StoresThePortWithoutRangeCheck) {
  struct Case {
    const char16_t* line;
    int32_t port;
  };
  // An empty or non-numeric value is still a value and gives 0; only a missing key gives 8080. Key
  // names are matched with their case, so "port=3128" counts as missing.
  const Case cases[] = {{u"Port=0", 0},       {u"Port=-1", -1},  {u"Port=70000", 70000},
                        {u"Port=abc", 0},     {u"Port=", 0},     {u"Port= 3128", 3128},
                        {u"port=3128", 8080}, {u"Other=1", 8080}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.line)));
    writeProxySettings(c.line);
    ASSERT_EQ(settings_.loadFromFile(folder_.widePath() + u"/setup/Proxy.ini"), kResultOk);
    EXPECT_EQ(settings_.port, c.port);
  }
}

TEST_F(ProxySettingsExtTest, DecodesThePasswordFromWholeBase64Groups) {
  struct Case {
    const char* name;
    std::optional<std::u16string> text;  // nullopt: no UserPass key
    std::string bytes;
  };
  // One bad character or a length that is no multiple of four rejects the whole text. In "QQ=B"
  // the characters stand for 16, 16, 0 and 1, which make the bytes 41 00 01; the pad in the third
  // place drops only the middle one. The last two rows would pass as "cGFz" and "cGFA" if the
  // characters were cut to their low byte.
  const Case cases[] = {
      {"no key", std::nullopt, ""},
      {"empty", u"", ""},
      {"three characters", u"cGF", ""},
      {"not a multiple of four", u"cGFzc3dkX", ""},
      {"one group", u"cGFz", "pas"},
      {"two groups", u"cGFzc3dk", "passwd"},
      {"eight ending in one pad", u"cGFzc3c=", "passw"},
      {"eight ending in two pads", u"cGFzcw==", "pass"},
      {"colons kept", u"dXNlcjpwYXNz", "user:pass"},
      {"zero and high bytes", u"AP+A/w==", std::string("\x00\xFF\x80\xFF", 4)},
      {"plus and slash", u"+/+/", "\xFB\xFF\xBF"},
      // The pads decide the byte count one by one.
      {"pad only in the third place", u"QQ=B", "A\x01"},
      {"character outside the alphabet", u"cGFz*3dk", ""},
      {"white space", u"cGFz c3d", ""},
      {"pad before the last group", u"cG==c3dk", ""},
      {"pad in the first two places", u"cGFz====", ""},
      {"wide character whose low byte is a letter", u"cGF\uFF7A", ""},
      {"wide character above 255", u"cGF\u0141", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeProxySettings(c.text ? u"UserPass=" + *c.text : u"UserName=x");
    // Shows that a missing or rejected password empties the field instead of leaving the old one,
    // though the load still succeeds.
    settings_.userPass = "stale";
    ASSERT_EQ(settings_.loadFromFile(folder_.widePath() + u"/setup/Proxy.ini"), kResultOk);
    EXPECT_EQ(settings_.userPass, c.bytes);
  }
}

TEST_F(ProxySettingsExtTest, ReloadsOnlyOnceTheIntervalHasPassed) {
  struct Case {
    uint32_t interval;
    uint32_t elapsed;
    bool reloads;
  };
  // The reload is due when the elapsed time equals the interval, not one tick later. With interval
  // 0 a second refresh at the same tick reloads too.
  const Case cases[] = {
      {kInterval, 0, false},
      {kInterval, 1, false},
      {kInterval, kInterval - 1, false},
      {kInterval, kInterval, true},
      {kInterval, kInterval + 1, true},
      {500, 499, false},
      {500, 500, true},
      {0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.elapsed << " of " << c.interval << " ms");
    ProxySettingsExt fresh(&env_);
    fresh.reloadIntervalMs = c.interval;
    writeProxySettings(u"ProxyType=1\r\nProxyName=first");
    forceReloadOnNextRefresh();
    ASSERT_TRUE(refreshed(fresh));
    const uint32_t reloadedAt = FakeTickCount::now();

    // The file changes before the time moves, so the name read back tells which content the object
    // holds.
    writeProxySettings(u"ProxyType=1\r\nProxyName=second");
    FakeTickCount::advance(c.elapsed);
    const uint64_t readsBefore = reads();
    EXPECT_EQ(refreshed(fresh), c.reloads);
    EXPECT_EQ(reads(), readsBefore + (c.reloads ? 1 : 0));
    EXPECT_EQ(fresh.proxyName, c.reloads ? "second" : "first");
    // A refresh that is not due must leave the shared time alone; otherwise frequent calls would
    // put the reload off forever.
    EXPECT_EQ(ProxySettingsExt::lastReloadTick(), c.reloads ? FakeTickCount::now() : reloadedAt);
  }
}

TEST_F(ProxySettingsExtTest, AnotherObjectKeepsItsValuesUntilTheSharedIntervalHasPassed) {
  writeProxySettings(u"ProxyType=1\r\nProxyName=proxy.local");
  ASSERT_TRUE(refreshed(settings_));

  ProxySettingsExt other(&env_);
  const uint64_t readsBefore = reads();
  // One tick short of the interval since the first object's reload. That other has never loaded
  // anything does not make its refresh due.
  FakeTickCount::advance(kInterval - 1);
  EXPECT_FALSE(refreshed(other));
  EXPECT_EQ(reads(), readsBefore);
  expectDefaults(other);

  FakeTickCount::advance(1);
  EXPECT_TRUE(refreshed(other));
  EXPECT_EQ(reads(), readsBefore + 1);
  EXPECT_EQ(other.proxyName, "proxy.local");
  // The first object now waits for the reload the other one made.
  writeProxySettings(u"ProxyType=0");
  FakeTickCount::advance(kInterval - 1);
  EXPECT_FALSE(refreshed(settings_));
  EXPECT_EQ(settings_.proxyType, 1);
}

TEST_F(ProxySettingsExtTest, TickBelowTheLastReloadForcesReload) {
  writeProxySettings(u"Port=1");
  // Half the tick range away first, so that the reload at 0xFFFFFF00 is due whatever ran before.
  FakeTickCount::set(0x7FFFFF00u);
  // The result is ignored because an earlier test's reload time decides whether this refresh
  // reloads.
  refreshed(settings_);
  FakeTickCount::set(0xFFFFFF00u);
  refreshed(settings_);
  ASSERT_EQ(ProxySettingsExt::lastReloadTick(), 0xFFFFFF00u);
  ASSERT_EQ(settings_.port, 1);

  writeProxySettings(u"Port=2");
  // Counted across the wrap, only 261 ms (0x105) have passed since 0xFFFFFF00. The refresh is due
  // because 5 is smaller than the last reload's tick.
  FakeTickCount::set(5);
  EXPECT_TRUE(refreshed(settings_));
  EXPECT_EQ(settings_.port, 2);
  EXPECT_EQ(ProxySettingsExt::lastReloadTick(), 5u);
}

// 0 is what the shared time holds before the first reload, so a reload made at tick 0 leaves
// the next refresh due as well.
TEST_F(ProxySettingsExtTest, ReloadAtTickZeroKeepsTheNextRefreshDue) {
  writeProxySettings(u"Port=1");
  // Whether or not this refresh reloads, it leaves the shared time far above 0, so the refresh at
  // tick 0 lies below it and must reload.
  FakeTickCount::set(0x80000000u);
  refreshed(settings_);
  FakeTickCount::set(0);
  refreshed(settings_);
  ASSERT_EQ(ProxySettingsExt::lastReloadTick(), 0u);

  writeProxySettings(u"Port=2");
  FakeTickCount::set(5);
  const uint64_t readsBefore = reads();
  EXPECT_TRUE(refreshed(settings_));
  EXPECT_EQ(reads(), readsBefore + 1);
  EXPECT_EQ(settings_.port, 2);
}

TEST_F(ProxySettingsExtTest, LostFileGivesADirectConnection) {
  struct Case {
    const char* name;
    bool removeFile;
    int32_t readFailure;
  };
  const Case cases[] = {
      {"removed", true, 0},
      {"unreadable", false, platform::kPlatformAccessDenied},
      {"read fault", false, platform::kPlatformReadFault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeProxySettings(
        u"ProxyType=1\r\nAuthorization=1\r\nPort=3128\r\nProxyName=p\r\nUserName=u\r\n"
        u"UserPass=cGFzcw==");
    forceReloadOnNextRefresh();
    // The values differ from the defaults in every round, since the round before ended with the
    // defaults.
    ASSERT_TRUE(refreshed(settings_));
    ASSERT_EQ(settings_.port, 3128);

    if (c.removeFile) removeProxyIni();
    // Armed after the good refresh, so that the failure hits the reload below.
    if (c.readFailure != 0) env_.failNext(EnvCall::kReadFile, c.readFailure);
    forceReloadOnNextRefresh();
    // Losing the file is not an error to the caller: refresh() still gives kResultOk, and only the
    // changed flag tells that the proxy settings are gone.
    EXPECT_TRUE(refreshed(settings_));
    expectDefaults(settings_);
  }
}

TEST_F(ProxySettingsExtTest, MissingProgramFolderChangesNothing) {
#if defined(_WIN32)
  // The stand-in is told of a missing program folder by an empty MARVO_PROGRAM_PATH, and the
  // Windows C runtime removes a variable that is set to the empty text.
  GTEST_SKIP() << "an empty environment variable cannot be set on Windows";
#endif
  writeProxySettings(u"ProxyType=1\r\nProxyName=proxy.local");
  ASSERT_TRUE(refreshed(settings_));
  const uint32_t reloadedAt = ProxySettingsExt::lastReloadTick();
  writeProxySettings(u"ProxyType=3\r\nProxyName=other");

  test::ScopedEnv noProgramFolder("MARVO_PROGRAM_PATH", "");
  // Makes the reload due, so that the missing folder is the only thing that can stop it.
  FakeTickCount::advance(kInterval);
  const uint64_t readsBefore = reads();
  // Both starting values are tried because refresh() must leave the flag untouched here, neither
  // clearing nor setting it.
  for (const bool initial : {false, true}) {
    bool changed = initial;
    EXPECT_EQ(settings_.refresh(changed), kResultInvalidInput);
    EXPECT_EQ(changed, initial);
  }
  EXPECT_EQ(reads(), readsBefore);
  // The failed attempt does not use up the interval, so the next refresh is still due.
  EXPECT_EQ(ProxySettingsExt::lastReloadTick(), reloadedAt);
  EXPECT_EQ(settings_.proxyType, 1);
  EXPECT_EQ(settings_.proxyName, "proxy.local");
  EXPECT_EQ(settings_.loadFromProgramFolder(nullptr), kResultInvalidInput);
  EXPECT_EQ(settings_.proxyName, "proxy.local");
}

TEST_F(ProxySettingsExtTest, LoadFromProgramFolderReadsTheSetupFile) {
  writeProxySettings(u"ProxyName=from.setup");
  EXPECT_EQ(settings_.loadFromProgramFolder(folder_.widePath().c_str()), kResultOk);
  EXPECT_EQ(settings_.proxyName, "from.setup");

  // This folder does not exist. A folder without the file is a success that gives the defaults,
  // while a null folder is invalid input and changes nothing.
  const std::u16string elsewhere = folder_.widePath() + u"/elsewhere";
  EXPECT_EQ(settings_.loadFromProgramFolder(elsewhere.c_str()), kResultOk);
  expectDefaults(settings_);
}

TEST(ProxySettingsCredentialsTest, JoinsUserAndPasswordUnchanged) {
  struct Case {
    std::string user;
    std::string pass;
    std::string joined;
  };
  // Nothing is escaped, and the colon is there even when both parts are empty. The last row gives
  // its lengths because a plain literal would end at the zero byte.
  const Case cases[] = {
      {"", "", ":"},
      {"user", "", "user:"},
      {"", "pass", ":pass"},
      {"do:main\\user", "p:w", "do:main\\user:p:w"},
      {"u", std::string("a\0b", 3), std::string("u:a\0b", 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.joined);
    ProxySettingsExt settings;
    settings.userName = c.user;
    settings.userPass = c.pass;
    EXPECT_EQ(settings.credentials(), c.joined);
  }
}

}  // namespace
}  // namespace mrv::strupdate

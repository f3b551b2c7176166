// The server's parts on their own: durations, words of a line, JSON text, the pulse stream and
// the client registry.
#include <gtest/gtest.h>

#include "JsonProbe.h"
#include "server/ClientRegistry.h"
#include "server/Duration.h"
#include "server/JsonLine.h"
#include "server/LineTokenizer.h"
#include "server/PulseStream.h"
#include "server/ServerCommandLine.h"

namespace mrv::test::tools {
namespace {

using namespace server;

TEST(DurationTest, ReadsUnitsAndRefusesBareNumbers) {
  // Zero is the one number accepted without a unit.
  const std::pair<const char*, int64_t> good[] = {{"0", 0},       {"250ms", 250},  {"30s", 30000},
                                                  {"5m", 300000}, {"2h", 7200000}, {"0s", 0}};
  for (const auto& [text, millis] : good) {
    // Starts at -1, so the cases that expect 0 show that the parser wrote the value.
    Millis duration{-1};
    std::string error;
    EXPECT_TRUE(parseDuration(text, duration, error)) << text << ": " << error;
    EXPECT_EQ(duration.count(), millis) << text;
  }
  // In turn: no unit, no number, a sign, a fraction, a space before the unit, an unknown unit and
  // nothing at all.
  for (const char* text : {"30", "s", "-1s", "1.5s", "10 s", "3d", ""}) {
    Millis duration{0};
    std::string error;
    EXPECT_FALSE(parseDuration(text, duration, error)) << text;
    EXPECT_FALSE(error.empty());
  }
  // The text uses a unit that divides the value exactly: 1500 ms is no whole number of seconds and
  // stays in milliseconds, while 120000 ms comes out as 2m, not 120s.
  EXPECT_EQ(durationText(Millis(1500)), "1500ms");
  EXPECT_EQ(durationText(Millis(120000)), "2m");
}

TEST(LineTokenizerTest, SplitsWordsQuotesAndComments) {
  // Quotes don't end a word: `text:"a b"c` is the single word `text:a bc`. A `#` starts a comment
  // only where a word would start, so `text:#not-a-comment` stays whole. An empty pair of quotes
  // is a word of its own, whereas an empty line has none.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"  shutup   30 ", {"shutup", "30"}},
      {"wakeup 3 \"two words\"", {"wakeup", "3", "two words"}},
      {"echo text:\"a b\"c", {"echo", "text:a bc"}},
      {"echo \"\\x01\\n\\\"\\\\\"", {"echo", "\x01\n\"\\"}},
      {"nop # a comment", {"nop"}},
      {"echo text:#not-a-comment", {"echo", "text:#not-a-comment"}},
      {"# only a comment", {}},
      {"", {}},
      {"echo \"\"", {"echo", ""}},
  };
  for (const auto& [line, expected] : cases) {
    std::vector<std::string> words;
    std::string error;
    EXPECT_TRUE(LineTokenizer::split(line, words, error)) << line << ": " << error;
    EXPECT_EQ(words, expected) << line;
  }
  // A quote left open, an unknown escape, \x with one hex digit instead of two, and a backslash
  // with nothing after it.
  for (const char* bad : {"echo \"open", "echo \"\\q\"", "echo \"\\x4\"", "echo \"\\"}) {
    std::vector<std::string> words;
    std::string error;
    EXPECT_FALSE(LineTokenizer::split(bad, words, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

TEST(JsonLineTest, EscapesEverythingIntoValidJson) {
  // The zero byte is appended as a separate string because a literal would end at it. The text
  // mixes characters JSON must escape, a byte that is not valid UTF-8 and a valid two-byte
  // character.
  const std::string text = std::string("q\" b\\ n\n t\t c\x01 nul") + std::string(1, '\0') +
                           " bad\xff utf8\xc3\xa9 del\x7f";
  JsonLine line;
  const std::string json = line.text("text", text)
                               .number("n", -5)
                               .boolean("b", true)
                               .null("z")
                               .raw("o", "{\"x\":1}")
                               .finish();
  JsonProbe parsed;
  std::string error;
  ASSERT_TRUE(JsonProbe::parse(json, parsed, error)) << error << " in: " << json;
  // Compared in fragments, since the invalid byte does not come back as it went in: 0xff returns
  // as the two bytes c3 bf.
  const std::string back = parsed.text("text");
  EXPECT_NE(back.find("q\" b\\ n\n t\t c\x01"), std::string::npos);
  EXPECT_NE(back.find("bad\xc3\xbf"), std::string::npos) << "0xff becomes U+00FF";
  EXPECT_NE(back.find("utf8\xc3\xa9"), std::string::npos) << "valid UTF-8 stays";
  EXPECT_EQ(parsed.number("n"), -5);
  EXPECT_TRUE(parsed.boolean("b"));
  EXPECT_TRUE(parsed.isNull("z"));
  EXPECT_EQ(parsed.number("o.x"), 1);
  EXPECT_EQ(JsonLine().finish(), "{}");
}

// What the client reported, what the server last sent it, and the index of the pulse that must
// come next; no value there means that the client is up to date.
struct StreamCase {
  const char* name;
  std::optional<int64_t> reported;
  std::optional<size_t> lastSent;
  std::optional<size_t> expected;  // index of the next pulse
};

// The stamps 100, 200, 200, 200, 300 have the indexes 0 to 4, so the stamp 200 alone can't tell
// which of three pulses the client has. The last index sent settles it: 200 with index 1 leads to
// index 2. Without that knowledge all three count as seen and index 4 follows. If the report is
// older than the last send, as in LastSendLost, the report wins: 100 leads back to index 1.
TEST(PulseStreamTest, NextPulseFollowsTheReportedStampAndTheLastSent) {
  PulseStream stream(3);
  const int64_t stamps[] = {100, 200, 200, 200, 300};
  for (const int64_t stamp : stamps) {
    const Pulse* published = nullptr;
    std::string error;
    // The third argument is the clock and the fourth an explicit stamp, which takes precedence
    // over the clock, here 0.
    ASSERT_TRUE(stream.publish("p", "test", 0, stamp, published, error)) << error;
  }
  const StreamCase cases[] = {
      {"NeverSaw", std::nullopt, std::nullopt, 0},
      {"SawFirst", 100, std::nullopt, 1},
      {"SawSecondKnownBySend", 200, 1, 2},
      {"SawThirdKnownBySend", 200, 2, 3},
      {"SawSecondOfUnknownSend", 200, std::nullopt, 4},
      {"LastSendLost", 100, 2, 1},
      {"SawAll", 300, 4, std::nullopt},
      {"AheadOfTheServer", 999, std::nullopt, std::nullopt},
      {"BeforeEverything", 5, std::nullopt, 0},
  };
  for (const StreamCase& c : cases) {
    const Pulse* next = stream.next(c.reported, c.lastSent);
    // A null result is turned into an empty optional, so that "no pulse" compares like any other
    // expectation.
    EXPECT_EQ(next ? std::optional<size_t>(next->index) : std::nullopt, c.expected) << c.name;
  }
}

TEST(PulseStreamTest, StampsNeverGoBack) {
  PulseStream stream(3);
  const Pulse* published = nullptr;
  std::string error;
  ASSERT_TRUE(stream.publish("a", "t", 50, std::nullopt, published, error));
  EXPECT_EQ(published->stamp, 50);
  // The clock says 40 but the last stamp is 50, so the pulse gets 50. Clients report the stamp
  // they have reached, and a smaller one would make this pulse look already seen.
  ASSERT_TRUE(stream.publish("b", "t", 40, std::nullopt, published, error));
  EXPECT_EQ(published->stamp, 50) << "a clock that went back does not reorder the stream";
  // An explicit stamp is not raised like a clock value: 49 after 50 is refused, although the clock
  // at 60 would do. The refused pulse is not counted, which leaves three at the end.
  EXPECT_FALSE(stream.publish("c", "t", 60, 49, published, error));
  EXPECT_NE(error.find("before"), std::string::npos);
  ASSERT_TRUE(stream.publish("d", "t", 60, std::nullopt, published, error));
  EXPECT_EQ(published->stamp, 60);
  EXPECT_EQ(stream.size(), 3u);
}

TEST(PulseStreamTest, KeepsTheNewestPulsesWithinCountAndSize) {
  struct KeepCase {
    const char* name;
    PulseLimits limits;
    size_t kept;
    size_t firstKept;
  };
  // Each stream gets five pulses of ten bytes. A limit of 25 bytes keeps two, since three would be
  // 30; a limit of 5 still keeps the newest. firstKept is the index among all pulses published, so
  // keeping three of five starts at index 2.
  const KeepCase cases[] = {
      {"ByCount", {3, 1000}, 3, 2},
      {"BySize", {100, 25}, 2, 3},
      {"NewestEvenIfTooLarge", {100, 5}, 1, 4},
      {"AllFit", {100, 1000}, 5, 0},
  };
  for (const KeepCase& c : cases) {
    PulseStream stream(3, c.limits);
    const Pulse* published = nullptr;
    std::string error;
    for (int64_t i = 0; i < 5; ++i) {
      ASSERT_TRUE(
          stream.publish(std::string(10, 'x'), "t", 100 + i, std::nullopt, published, error));
    }
    EXPECT_EQ(stream.size(), 5u) << c.name;
    EXPECT_EQ(stream.kept(), c.kept) << c.name;
    EXPECT_EQ(stream.keptBytes(), 10 * c.kept) << c.name;
    const Pulse* oldest = stream.next(std::nullopt, std::nullopt);
    ASSERT_NE(oldest, nullptr) << c.name;
    EXPECT_EQ(oldest->index, c.firstKept) << c.name << ": a client behind gets the oldest kept";
    // The pulse after stamp 103 and index 3 is index 4, in all the cases, whether index 3 is still
    // kept or long dropped.
    const Pulse* after = stream.next(103, 3);
    ASSERT_NE(after, nullptr) << c.name;
    EXPECT_EQ(after->index, 4u) << c.name << ": indexes count dropped pulses too";
  }
  // With room for one pulse, index 0 is gone when index 1 arrives with the same stamp 100. The
  // client reports 100 and was last sent index 0, so the stream must compare indexes without
  // needing the dropped pulse itself.
  PulseStream sameSecond(3, PulseLimits{1, 1000});
  const Pulse* published = nullptr;
  std::string error;
  ASSERT_TRUE(sameSecond.publish("a", "t", 100, std::nullopt, published, error));
  ASSERT_TRUE(sameSecond.publish("b", "t", 100, std::nullopt, published, error));
  const Pulse* next = sameSecond.next(100, 0);
  ASSERT_NE(next, nullptr) << "a pulse of the same second after a dropped one still comes";
  EXPECT_EQ(next->index, 1u);
}

TEST(ClientRegistryTest, ForgetsIdleClientsButNotThoseInFlight) {
  ClientRegistry registry;
  wire::StrUpyRequestHeader header;
  header.set_guid("idle");
  registry.admit(header);
  header.set_guid("busy");
  ClientRecord* busy = registry.admit(header).client;
  // A second owner of the record. It lets the test, like an exchange still running, go on using
  // the record after the registry has let go of it.
  const std::shared_ptr<ClientRecord> kept = registry.share(*busy);
  busy->inFlight = 1;
  // A time one second ahead makes both records old enough to be forgotten; the in-flight count is
  // then the only thing that tells them apart.
  const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  EXPECT_EQ(registry.forgetIdle(later), 1u);
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry.find(busy->ciid), busy);
  header.set_guid("idle");
  EXPECT_TRUE(registry.admit(header).isNew) << "the forgotten guid is a new client";
  // forget() removes the record even though it is in flight; only forgetIdle() spares such
  // records.
  EXPECT_TRUE(registry.forget(busy->ciid));
  EXPECT_EQ(kept->guid, "busy") << "a record shared by an exchange outlives forget()";
  // `busy` may still be read here because `kept` owns the record. Forgetting the same ciid twice
  // reports false the second time.
  EXPECT_FALSE(registry.forget(busy->ciid));
  // The one record left is the "idle" client that was admitted again above.
  EXPECT_EQ(registry.forgetAll(), 1u);
  EXPECT_EQ(registry.size(), 0u);
}

TEST(ClientRegistryTest, AdmitsByCiidOrByUnconfirmedGuid) {
  ClientRegistry registry;
  wire::StrUpyRequestHeader header;
  header.set_guid("g1");
  const auto first = registry.admit(header);
  EXPECT_TRUE(first.isNew);
  EXPECT_FALSE(first.client->confirmed);
  EXPECT_EQ(registry.admit(header).client, first.client) << "same guid, ciid not yet back";
  // Sending back the ciid it was given confirms the client. Until then a repeated guid is taken
  // for the same client whose answer may not have arrived; afterwards a request with the guid
  // alone counts as a new client.
  header.set_ciid(first.client->ciid);
  const auto confirmed = registry.admit(header);
  EXPECT_EQ(confirmed.client, first.client);
  EXPECT_FALSE(confirmed.isNew);
  EXPECT_TRUE(first.client->confirmed);
  header.clear_ciid();
  EXPECT_NE(registry.admit(header).client, first.client) << "a confirmed client is not reused";
  wire::StrUpyRequestHeader anonymous;
  // Without a guid there is nothing to match, so two such requests make two records.
  EXPECT_NE(registry.admit(anonymous).client, registry.admit(anonymous).client);
  // The four are the confirmed g1, the second g1 that came without a ciid, and the two anonymous
  // ones.
  EXPECT_EQ(registry.size(), 4u);
  EXPECT_EQ(registry.find(first.client->ciid), first.client);
  EXPECT_EQ(registry.find("nobody"), nullptr);
}

bool parseCommandLine(std::vector<const char*> args, ServerOptions& options, int& exitCode) {
  // parse() expects the program name at index 0, as main() receives it. `args` is a copy, so the
  // caller's list stays as it was.
  args.insert(args.begin(), "strupdate-server");
  return ServerCommandLine::parse(static_cast<int>(args.size()), args.data(), options, exitCode);
}

TEST(ServerCommandLineTest, ReadsEveryOption) {
  ServerOptions options;
  int exitCode = -1;
  ASSERT_TRUE(parseCommandLine({"-l",
                                "127.0.0.1",
                                "-l",
                                "127.0.0.2",
                                "-p",
                                "18080",
                                "-s",
                                "demo.scenario",
                                "-e",
                                "nop",
                                "--pulse-folder",
                                "pulses",
                                "--folder-poll",
                                "0",
                                "--log",
                                "server.log",
                                "--hold",
                                "250ms",
                                "--hold-margin",
                                "2s",
                                "--round-time",
                                "60",
                                "--pulse-stream",
                                "4",
                                "--admin-prefix",
                                "/control",
                                "--threads",
                                "1000",
                                "--keep-alive",
                                "30"},
                               options, exitCode));
  EXPECT_EQ(options.addresses, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
  EXPECT_EQ(options.port, 18080);
  EXPECT_EQ(options.scenarioPath, "demo.scenario");
  EXPECT_EQ(options.scenarioLines, std::vector<std::string>{"nop"});
  EXPECT_EQ(options.pulseFolders, std::vector<std::string>{"pulses"});
  EXPECT_EQ(options.folderPoll.count(), 0);
  EXPECT_EQ(options.logPath, "server.log");
  // The hold time is optional, so its presence is checked before it is read; without --hold it
  // stays unset, as the next test shows.
  ASSERT_TRUE(options.service.hold.has_value());
  EXPECT_EQ(options.service.hold->count(), 250);
  EXPECT_EQ(options.service.holdMargin.count(), 2000);
  EXPECT_EQ(options.service.roundTime, 60);
  EXPECT_EQ(options.service.pulseStream, 4);
  EXPECT_EQ(options.frontEnd.adminPrefix, "/control");
  EXPECT_EQ(options.frontEnd.threads, 1000u);
  EXPECT_EQ(options.frontEnd.keepAliveSeconds, 30);
}

TEST(ServerCommandLineTest, DefaultsAndNoLog) {
  ServerOptions options;
  int exitCode = -1;
  ASSERT_TRUE(parseCommandLine({"--no-log"}, options, exitCode));
  EXPECT_EQ(options.addresses, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(options.port, 8080);
  EXPECT_TRUE(options.logPath.empty());
  EXPECT_FALSE(options.service.hold.has_value());
  EXPECT_EQ(options.frontEnd.adminPrefix, "/admin");
}

TEST(ServerCommandLineTest, BadArgumentsEndWithTwo) {
  // The durations lack a unit or a number, 70000 is above the highest port 65535, and one prefix
  // has no leading slash. The prefix /R is refused too; exchange URLs start with that path.
  const std::vector<std::vector<const char*>> bad = {
      {"--hold", "30"},
      {"--hold-margin", "x"},
      {"-p", "70000"},
      {"--admin-prefix", "/R"},
      {"--admin-prefix", "admin"},
      {"--pulse-stream", "1"},
      {"--threads", "0"},
      {"--bogus"},
  };
  for (const auto& args : bad) {
    ServerOptions options;
    // Starts at -1, so a parser that fails without setting the exit code is noticed.
    int exitCode = -1;
    EXPECT_FALSE(parseCommandLine(args, options, exitCode)) << args[0];
    EXPECT_EQ(exitCode, 2) << args[0];
  }
}

}  // namespace
}  // namespace mrv::test::tools

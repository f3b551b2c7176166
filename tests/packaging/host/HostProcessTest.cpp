// strupdate-host as a user or a script sees it: run as a child process against the real library
// (no server: the session stays disconnected) or against a fake that reports errors.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>
#include <chrono>
#include <fstream>
#include <regex>

#include "HostProcess.h"
#include "support/TempFolder.h"

namespace mrv::test {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::Not;

// Generous: sanitizer builds start slowly. Only the signal test holds the host to a second.
constexpr milliseconds kPatience{15000};
constexpr milliseconds kSignalToExit{1000};

// A random (version 4) GUID in lower case: the third group starts with 4, the fourth with 8, 9, a
// or b.
const std::regex kGuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Gives each test a data folder of its own and a local port that refuses connections, plus ready
// options for running the host against the real library or the fake one. Tests add their own
// arguments and environment on top.
class HostProcessTest : public ::testing::Test {
 protected:
  // A bound socket that never listens: connecting to its port is refused at once, and no other
  // program can take the port meanwhile.
  void SetUp() override {
    // The address keeps port 0, which lets the kernel choose a free one; getsockname then reads
    // back which port it was.
    refuser_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(refuser_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(refuser_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  void TearDown() override { ::close(refuser_); }

  // All three folders lie inside the test's own folder, so a run leaves nothing elsewhere and two
  // runs in one test share their files. `extra` goes behind the standard arguments.
  HostProcess::Options realLibrary(std::vector<std::string> extra = {}) const {
    HostProcess::Options options;
    options.arguments = {"--server",          "127.0.0.1", "--port", std::to_string(port_),
                         "--status-interval", "50"};
    options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
    options.environment = {{"MARVO_DATA_PATH", data_.path()},
                           {"MARVO_PROGRAM_PATH", data_.path()},
                           {"MARVO_LOG_PATH", data_.file("log")}};
    return options;
  }

  // Same server, port and folders as realLibrary, so the two kinds of run differ only in the
  // library loaded and in `extra`.
  HostProcess::Options fakeLibrary(std::vector<std::string> extra = {}) const {
    HostProcess::Options options = realLibrary({"--library", FAKE_LIBRARY});
    options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
    return options;
  }

  // Where the host keeps a generated id when no option names another place; several tests check
  // that this file is absent.
  std::string idFile() const { return data_.file("strupdate-host.id"); }

  // The installation id a finished run reported, and how ("new, kept in", "from", "given").
  static std::string reportedId(const std::string& output, std::string* how) {
    std::smatch match;
    const std::regex line("installation id: (\\S+) \\((new, kept in|from|given)");
    // Without a match the id is empty and `how` stays as it was. An empty id then fails the kGuid
    // check in the callers that make it.
    if (!std::regex_search(output, match, line)) return {};
    *how = match[2];
    return match[1];
  }

  TempFolder data_;
  int refuser_ = -1;
  uint16_t port_ = 0;
};

// Checks the output format on pipes: one time-stamped line per status and a summary, with no
// carriage returns. With no server answering, the pulse is "never" and the inserted count 0, while
// the connection text and the active flag may vary with timing.
TEST_F(HostProcessTest, PrintsPlainStatusLinesAndQuitsOnCommand) {
  HostProcess host(realLibrary());
  ASSERT_TRUE(host.waitFor("connection:", kPatience)) << host.output() << host.errors();
  host.send("quit\n");
  EXPECT_EQ(host.waitForExit(kPatience), 0) << host.errors();
  // Connected for a moment: the session holds its handles before its first exchange fails.
  EXPECT_TRUE(std::regex_search(
      host.output(),
      std::regex("\n\\d\\d:\\d\\d:\\d\\d connection: [a-z (0-9)]+ \\| active [01] \\| "
                 "last pulse: never \\| engine pulses at install \\d+ \\| inserted 0\n")))
      << host.output();
  EXPECT_THAT(host.output(), Not(HasSubstr("\r")));
  // No --library is given here, so this shows which library the host picks by default.
  EXPECT_THAT(host.output(), HasSubstr("library: " LIBRARY_FOLDER "/libmrvstrupdate.so\n"));
  EXPECT_TRUE(std::regex_search(
      host.output(),
      std::regex("\nsummary: connected (yes|no), last pulse never, engine pulses at install \\d+, "
                 "pulses inserted 0\n$")))
      << host.output();
  EXPECT_EQ(host.errors(), "");
}

// Waits for the answer to each command before sending the next, so each answer is tied to its own
// command. The blanks around "connect" must be ignored. The error stream stays empty because the
// real library has a session to finish, unlike the fake, which answers 11103.
TEST_F(HostProcessTest, ObeysFinishAndConnectLinesFromStandardInput) {
  HostProcess host(realLibrary());
  ASSERT_TRUE(host.waitFor("connection:", kPatience));
  host.send("finish\n");
  EXPECT_TRUE(host.waitFor("finish: the session stops", kPatience));
  host.send("  connect \n");
  EXPECT_TRUE(host.waitFor("connect now", kPatience));
  host.send("quit\n");
  EXPECT_EQ(host.waitForExit(kPatience), 0);
  EXPECT_EQ(host.errors(), "");
}

// Both lines go out in one write and without waiting for the host to be ready; they stay in the
// pipe until it reads them.
TEST_F(HostProcessTest, ReportsAnUnknownCommandAndGoesOn) {
  HostProcess host(realLibrary());
  host.send("bogus\nquit\n");
  EXPECT_EQ(host.waitForExit(kPatience), 0);
  EXPECT_THAT(host.errors(), HasSubstr("unknown command 'bogus'"));
  // A pipe does not echo, so this "quit" was printed by the host itself.
  EXPECT_THAT(host.output(), HasSubstr("\nquit\n"));
}

// Uses the fake because it writes a line to stderr for each of these calls. Searching for the
// second line from the position of the first proves the order: finish, then deinitialise. The
// 11103 that the fake's finish returns must not change the exit code.
TEST_F(HostProcessTest, FinishesAndDeinitialisesTheLibraryOnASignal) {
  HostProcess host(fakeLibrary());
  ASSERT_TRUE(host.waitFor("connection: connected", kPatience));
  host.signal(SIGTERM);
  EXPECT_EQ(host.waitForExit(kPatience), 0);
  const size_t finish = host.errors().find("fake: finish\n");
  ASSERT_NE(finish, std::string::npos) << host.errors();
  EXPECT_NE(host.errors().find("fake: deinitialised\n", finish), std::string::npos);
}

// Reuses the fixture's folder and port; the parameter is the signal number to send.
class HostSignalTest : public HostProcessTest, public ::testing::WithParamInterface<int> {};

// The host is known to be running before the signal goes out, so its start-up time does not count
// against the second.
TEST_P(HostSignalTest, EndsCleanlyWithinASecond) {
  HostProcess host(realLibrary());
  ASSERT_TRUE(host.waitFor("connection:", kPatience));
  host.signal(GetParam());
  // Expecting 0 also proves that the host handled the signal: a child killed by it would give
  // nullopt.
  EXPECT_EQ(host.waitForExit(kSignalToExit), 0) << host.output() << host.errors();
  EXPECT_THAT(host.output(), HasSubstr("signal " + std::to_string(GetParam()) + " received"));
  EXPECT_THAT(host.output(), HasSubstr("\nsummary: "));
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, HostSignalTest, ::testing::Values(SIGTERM, SIGINT));

// Nothing is sent and stdin stays open, so only the duration can end this run.
TEST_F(HostProcessTest, EndsByItselfAfterTheDuration) {
  HostProcess host(realLibrary({"--duration", "0.3"}));
  EXPECT_EQ(host.waitForExit(kPatience), 0);
  EXPECT_THAT(host.output(), HasSubstr("duration over\n"));
  EXPECT_THAT(host.output(), HasSubstr("\nsummary: "));
}

// Two runs over the same data folder. The first must create the id and store it with a newline,
// the second must read it back, which shows in the changed wording from "new, kept in" to "from".
TEST_F(HostProcessTest, KeepsTheGeneratedInstallationIdAcrossRuns) {
  std::string first, second, how;
  {
    HostProcess host(realLibrary());
    host.send("quit\n");
    ASSERT_EQ(host.waitForExit(kPatience), 0);
    first = reportedId(host.output(), &how);
    EXPECT_EQ(how, "new, kept in");
  }
  EXPECT_TRUE(std::regex_match(first, kGuid)) << first;
  EXPECT_EQ(readFileBytes(idFile()), first + "\n");
  {
    HostProcess host(realLibrary());
    host.send("quit\n");
    ASSERT_EQ(host.waitForExit(kPatience), 0);
    second = reportedId(host.output(), &how);
    EXPECT_EQ(how, "from");
  }
  EXPECT_EQ(second, first);
}

// A damaged file must not stop the host: it warns on stderr, generates a new id and overwrites the
// file with it.
TEST_F(HostProcessTest, ReplacesAnIdFileWithoutAWellFormedId) {
  writeFileBytes(idFile(), "not-a-guid\n");
  HostProcess host(realLibrary());
  host.send("quit\n");
  ASSERT_EQ(host.waitForExit(kPatience), 0);
  std::string how;
  const std::string id = reportedId(host.output(), &how);
  EXPECT_TRUE(std::regex_match(id, kGuid)) << id;
  EXPECT_EQ(readFileBytes(idFile()), id + "\n");
  EXPECT_THAT(host.errors(), HasSubstr("held no well-formed installation id"));
}

TEST_F(HostProcessTest, KeepsTheIdInTheFileGivenByOption) {
  // Neither "sub" nor "folder" exists yet, so the host has to create both levels.
  const std::string file = data_.file("sub/folder/my.id");
  HostProcess host(realLibrary({"--id-file", file}));
  host.send("quit\n");
  ASSERT_EQ(host.waitForExit(kPatience), 0);
  std::string how;
  EXPECT_EQ(readFileBytes(file), reportedId(host.output(), &how) + "\n");
  // The default file must not appear beside the chosen one.
  EXPECT_NE(::access(idFile().c_str(), F_OK), 0);
}

// The fake prints the arguments it receives, so its stderr shows that the id and client type
// arrive unchanged. An id given on the command line must not be written to the id file.
TEST_F(HostProcessTest, PassesAGivenIdAndClientTypeAndKeepsNothing) {
  HostProcess host(fakeLibrary(
      {"--installation-id", "0badc0de-0000-4000-8000-000000000001", "--client-type", "5"}));
  host.send("quit\n");
  ASSERT_EQ(host.waitForExit(kPatience), 0) << host.errors();
  EXPECT_THAT(host.errors(), HasSubstr("fake: id=0badc0de-0000-4000-8000-000000000001 "
                                       "client-type=5 data=" +
                                       data_.path() + " program="));
  EXPECT_NE(::access(idFile().c_str(), F_OK), 0);
}

TEST_F(HostProcessTest, ADataFolderOptionHoldsTheIdAndIsGivenToTheLibrary) {
  // Does not exist yet, but its parent does, which is enough for the host to create it.
  const std::string folder = data_.file("product");
  HostProcess host(fakeLibrary({"--data-folder", folder}));
  host.send("quit\n");
  ASSERT_EQ(host.waitForExit(kPatience), 0) << host.errors();
  std::string how;
  const std::string id = reportedId(host.output(), &how);
  EXPECT_EQ(readFileBytes(folder + "/strupdate-host.id"), id + "\n");
  // The fake prints MARVO_DATA_PATH as it finds it. The fixture had set that variable to another
  // folder, so this proves that the option wins and is passed on through the environment. Client
  // type 0 is what the host sends when none is given.
  EXPECT_THAT(host.errors(),
              HasSubstr("fake: id=" + id + " client-type=0 data=" + folder + " program="));
}

TEST_F(HostProcessTest, MissingLibraryFailsClearly) {
  HostProcess host(realLibrary({"--library", data_.file("nowhere/libmrvstrupdate.so")}));
  EXPECT_EQ(host.waitForExit(kPatience), 1);
  EXPECT_THAT(host.errors(),
              HasSubstr("strupdate-host: cannot load " + data_.file("nowhere/libmrvstrupdate.so")));
  // The load must fail before an id is generated, or a failed start would leave a file behind.
  EXPECT_NE(::access(idFile().c_str(), F_OK), 0);
}

// This library can be loaded but has none of the wanted functions. The host must look them up
// before calling any and name those it lacks.
TEST_F(HostProcessTest, LibraryWithoutTheExportsIsRefused) {
  HostProcess host(realLibrary({"--library", OTHER_LIBRARY}));
  EXPECT_EQ(host.waitForExit(kPatience), 1);
  EXPECT_THAT(host.errors(), HasSubstr("is not the streaming-update library: it lacks "
                                       "InitializeStrUpdate, DeinitializeStrUpdate"));
}

TEST_F(HostProcessTest, PrintsTheLibrarysErrorsAndCarriesOn) {
  HostProcess host(fakeLibrary());
  // Needs both sources: "connected (1 report)" comes from the status callback, "active 1" from a
  // status query.
  ASSERT_TRUE(host.waitFor("connection: connected (1 report) | active 1", kPatience))
      << host.output() << host.errors();
  EXPECT_THAT(host.errors(), HasSubstr("mrvStrUpdate returned 11207: transfer error 7"));
  host.send("finish\n");
  // waitFor searches both streams, so it also finds this message on stderr.
  EXPECT_TRUE(host.waitFor("mrvStrUpdateFinish returned 11103: no update session", kPatience));
  host.send("quit\n");
  EXPECT_EQ(host.waitForExit(kPatience), 0) << host.errors();
  // The fake's fixed pulse time of 1700000000 seconds, shown as a UTC date, with its counters 5
  // and 3.
  EXPECT_THAT(host.output(),
              HasSubstr("last pulse: 2023-11-14 22:13:20 UTC | engine pulses at install 5 | "
                        "inserted 3"));
  EXPECT_THAT(host.output(), HasSubstr("summary: connected yes, last pulse 2023-11-14 22:13:20 "
                                       "UTC, engine pulses at install 5, pulses inserted 3\n"));
}

TEST_F(HostProcessTest, ReportsABusyStatusOnceAndKeepsTheLastValues) {
  // A short interval, so that several status queries meet the busy answer and a repeated message
  // would show up.
  HostProcess::Options options = fakeLibrary({"--status-interval", "10"});
  options.environment.push_back({"FAKE_STRUPDATE_BUSY", "1"});
  HostProcess host(options);
  // The fake refuses only non-blocking queries and its callback still reports. Hence the line says
  // connected while the active flag keeps its starting value 0.
  ASSERT_TRUE(host.waitFor("connection: connected (1 report) | active 0", kPatience))
      << host.output() << host.errors();
  host.send("connect\n");
  ASSERT_TRUE(host.waitFor("connect now", kPatience));
  host.send("quit\n");
  EXPECT_EQ(host.waitForExit(kPatience), 0);
  const std::string busy = "mrvStrGetStatus returned 1460: busy or timed out\n";
  const size_t first = host.errors().find(busy);
  ASSERT_NE(first, std::string::npos) << host.errors();
  // Searching on from just behind the first hit proves that the message came once.
  EXPECT_EQ(host.errors().find(busy, first + 1), std::string::npos) << host.errors();
  // The last query waits for the library instead.
  EXPECT_THAT(host.output(), HasSubstr("summary: connected yes"));
}

TEST_F(HostProcessTest, EndsWithTheFailureOfInitialisation) {
  HostProcess::Options options = fakeLibrary();
  options.environment.push_back({"FAKE_STRUPDATE_INIT_RESULT", "11102"});
  HostProcess host(options);
  EXPECT_EQ(host.waitForExit(kPatience), 1);
  EXPECT_THAT(host.errors(), HasSubstr("InitializeStrUpdate returned 11102: library not "
                                       "initialised"));
  // The fake prints this line in mrvStrUpdate, so its absence shows that no update was started
  // after the failed initialisation.
  EXPECT_THAT(host.errors(), Not(HasSubstr("fake: id=")));
}

TEST_F(HostProcessTest, OnATerminalRedrawsOneLineAndTakesKeys) {
  HostProcess::Options options = fakeLibrary();
  options.terminal = true;
  HostProcess host(options);
  ASSERT_TRUE(host.waitFor("keys: c connect now, f finish, q quit", kPatience)) << host.output();
  // A carriage return and the escape sequence that erases to the end of the line: the status is
  // redrawn in place.
  ASSERT_TRUE(host.waitFor("\r\033[Kconnection: connected (1 report)", kPatience)) << host.output();
  // Sent without a newline: on a terminal a single key acts at once. The "Q" further down shows
  // that capitals count too.
  host.send("c");
  EXPECT_TRUE(host.waitFor("connect now\r\n", kPatience)) << host.output();
  host.send("Q");
  EXPECT_EQ(host.waitForExit(kPatience), 0) << host.output();
  // The time-stamped lines belong to output on pipes and must not appear on a terminal.
  EXPECT_FALSE(std::regex_search(host.output(), std::regex("\\d\\d:\\d\\d:\\d\\d connection:")));
  EXPECT_THAT(host.output(), HasSubstr("summary: connected yes"));
}

// The digits "10" make the fake call the callback with 1 and then 0, a connection made and then
// lost. The message must tell the user when the library tries again and how to hurry it.
TEST_F(HostProcessTest, SaysWhenTheConnectionIsLostAndWhatTheLibraryDoes) {
  HostProcess::Options options = fakeLibrary();
  options.environment.push_back({"FAKE_STRUPDATE_REPORTS", "10"});
  HostProcess host(options);
  EXPECT_TRUE(
      host.waitFor("connection lost: no good answer from the server; the library tries "
                   "again within 60 to 199 seconds (connect: connect now)",
                   kPatience))
      << host.output();
  host.send("quit\n");
  EXPECT_EQ(host.waitForExit(kPatience), 0);
}

// Refused before the library starts, with what is wrong: a folder that cannot be written
// (/proc, even for root) and one whose parent does not exist.
TEST_F(HostProcessTest, RefusesADataFolderItCannotUse) {
  const std::pair<std::string, std::string> cases[] = {
      {"/proc", "cannot use the data folder /proc: it cannot be written"},
      {data_.file("none/data"), "its parent folder " + data_.file("none") + " does not exist"},
  };
  for (const auto& [folder, message] : cases) {
    HostProcess host(fakeLibrary({"--data-folder", folder}));
    // Exit code 2 marks an unusable option value, while failures of the library itself end with 1.
    EXPECT_EQ(host.waitForExit(kPatience), 2) << folder;
    EXPECT_THAT(host.errors(), HasSubstr(message));
    EXPECT_THAT(host.errors(), Not(HasSubstr("fake: id=")));
  }
}

// Both options must override the folders that the fixture put into the environment. The fake
// prints the variables when mrvStrUpdate is called, so the host has to set them before that.
TEST_F(HostProcessTest, GivesTheProgramAndLogFoldersToTheLibrary) {
  HostProcess host(
      fakeLibrary({"--program-folder", data_.file("program"), "--log-folder", data_.file("logs")}));
  ASSERT_TRUE(host.waitFor("fake: id=", kPatience)) << host.errors();
  host.send("quit\n");
  EXPECT_EQ(host.waitForExit(kPatience), 0);
  EXPECT_THAT(host.errors(),
              HasSubstr("program=" + data_.file("program") + " log=" + data_.file("logs") + "\n"));
}

// On a narrow terminal the labels go and the values stay.
TEST_F(HostProcessTest, OnANarrowTerminalKeepsTheValuesVisible) {
  HostProcess::Options options = fakeLibrary();
  options.terminal = true;
  options.columns = 44;
  HostProcess host(options);
  // The shortened line is 43 characters long and so just fits the 44 columns.
  EXPECT_TRUE(host.waitFor("\r\033[Kyes (1) 1 | 2023-11-14 22:13:20 UTC | 5 | 3", kPatience))
      << host.output();
  host.send("q");
  EXPECT_EQ(host.waitForExit(kPatience), 0);
}

// Ctrl-Z and fg: the shell puts the terminal back into line mode while the host is stopped;
// once continued, the host takes single keys again and redraws its line.
TEST_F(HostProcessTest, OnATerminalTakesKeysAgainAfterStopAndContinue) {
  HostProcess::Options options = fakeLibrary();
  options.terminal = true;
  HostProcess host(options);
  ASSERT_TRUE(host.waitFor("\r\033[Kconnection: connected", kPatience)) << host.output();
  // SIGSTOP cannot be caught, so the host has no chance to prepare. setLineMode then plays the
  // shell's part while the host is stopped.
  host.signal(SIGSTOP);
  ASSERT_TRUE(host.setLineMode());
  // The same status line is already in the output from before the stop; searching from here on
  // accepts only a fresh redraw.
  const size_t stoppedAt = host.output().size();
  host.signal(SIGCONT);
  EXPECT_TRUE(host.waitFor("\r\033[Kconnection: connected", kPatience, stoppedAt)) << host.output();
  // In line mode a "q" without a newline would stay in the terminal's buffer, so a normal exit
  // proves that the host switched back to single keys.
  host.send("q");
  EXPECT_EQ(host.waitForExit(kPatience), 0) << host.output();
}

}  // namespace
}  // namespace mrv::test

// What each server message does, seen from outside the library: in the engine, the counters,
// the event log, the settings, the status callback and the next request.
#include <cstdio>
#include <filesystem>
#include <functional>

#include "doubles/EngineDouble.h"
#include "e2e/harness/AccountSteps.h"
#include "e2e/harness/E2eTest.h"
#include "e2e/harness/StatusLog.h"
#include "e2e/support/ResponseFrames.h"
#include "host/mrvProperty.h"
#include "session/PulseRetry.h"
#include "strupdate/WireFormat.h"

namespace mrv::test::e2e {
namespace {

constexpr int32_t kLocalIp = 16777343;  // 127.0.0.1, first octet least significant
// The two texts are compared with the saved state value StrUpdateWakeUp: this one is expected once
// a silence is over, the next one after a Shutup of zero seconds.
constexpr char kNoSilence[] = "0000000000000000";
constexpr char kSilentForGood[] = "fffffffffffffffc";

// The count is a running total, so a caller that wants the calls of one step takes it before and
// after and compares the difference.
size_t engineCalls(const char* function) {
  return EngineDouble::instance().callsOf(function).size();
}

// Lines of the event log that hold `text`.
size_t linesWith(const std::string& log, const std::string& text) {
  size_t count = 0;
  // Counts matches, not lines, and steps on by one character, so overlapping matches count too
  // ("aa" in "aaa" gives 2). Callers end their text with a newline, which allows one match a line
  // and keeps "event 1" from matching "event 12".
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

class MessageDispatch : public E2eTest {};

struct DispatchCase {
  const char* name;
  ScriptedResponse response;
  size_t pulses;    // avscanInsertNewPulse calls it causes
  size_t commands;  // avstrupHandleUnknownCommand calls it causes
  // Runs on the request that follows the response, since that is where an answer to a server
  // message travels.
  std::function<void(const RecordedRequest& next)> checkNext;
};

void expectNoPayload(const RecordedRequest& next) {
  EXPECT_EQ(next.method, "GET");
  EXPECT_TRUE(next.frame.payload.empty());
  EXPECT_TRUE(next.body.empty());
}

// Returns a closure so that a table row can carry its own expected value. The value is captured by
// copy because the parameter is gone by the time the check runs. It is the XOR of the data bytes:
// 1 ^ 2 ^ 4 = 7, 0x61 ^ 0x62 ^ 0x63 = 0x60 = 96, and 0 where there is no data.
std::function<void(const RecordedRequest&)> expectEchoAnswer(int32_t xorSum) {
  return [xorSum](const RecordedRequest& next) {
    EXPECT_EQ(next.method, "GET") << "with nothing to report the answer rides in the URL";
    StrUpyRequestPayloadEcho answer;
    ASSERT_TRUE(mrv::strupdate::parseMessage(answer, next.frame.payload));
    ASSERT_TRUE(answer.has_xor_sum());
    EXPECT_EQ(answer.xor_sum(), xorSum);
    // Presence is asserted apart from the size, because protobuf hands out an empty default
    // message for an absent field and the size check alone would pass without it.
    ASSERT_TRUE(answer.has_error_dump());
    EXPECT_EQ(answer.error_dump().ByteSizeLong(), 0u);
  };
}

void expectProxyAnswer(const RecordedRequest& next) {
  EXPECT_EQ(next.method, "GET");
  StrUpyRequestPayloadProxy answer;
  ASSERT_TRUE(mrv::strupdate::parseMessage(answer, next.frame.payload));
  EXPECT_EQ(answer.local_ip(), kLocalIp);
  // Zero is also what an unset number reads as, so presence needs a check of its own. The address
  // above needs none, as its expected value is not zero.
  EXPECT_TRUE(answer.has_proxy_type());
  EXPECT_EQ(answer.proxy_type(), 0);
  EXPECT_FALSE(answer.has_via()) << "via only goes out through a proxy";
  ASSERT_TRUE(answer.has_error_dump());
  EXPECT_EQ(answer.error_dump().ByteSizeLong(), 0u);
}

TEST_F(MessageDispatch, EachMessageTypeActsOnceAndTheConversationGoesOn) {
  // The length is given because the bytes hold a zero, at which a plain literal would end after
  // two bytes.
  const std::string command = std::string("\x01\x02\x00\xFF", 4);
  // The rows run in order within one session. The two Update rows that lack a payload or a pulse
  // must reach neither engine function, while types 0, 2048 and 1281, the number just after
  // Update, must all end in the handler for unknown commands.
  const DispatchCase cases[] = {
      {"none", ScriptedResponse::frame(frames::none()), 0, 0, expectNoPayload},
      {"nop", ScriptedResponse::frame(frames::nop()), 0, 0, expectNoPayload},
      {"echo 01 02 04", ScriptedResponse::frame(frames::echo(std::string("\x01\x02\x04"))), 0, 0,
       expectEchoAnswer(7)},
      {"echo abc", ScriptedResponse::frame(frames::echo(std::string("abc"))), 0, 0,
       expectEchoAnswer(96)},
      {"echo without data", ScriptedResponse::frame(frames::echo(std::nullopt)), 0, 0,
       expectEchoAnswer(0)},
      {"proxy", ScriptedResponse::frame(frames::proxy()).withHeader("Via", "1.1 gateway"), 0, 0,
       expectProxyAnswer},
      {"update", ScriptedResponse::frame(frames::update("pulse bytes")), 1, 0, expectNoPayload},
      {"update without payload",
       ScriptedResponse::frame(frames::command(kTypeUpdate, std::string())), 0, 0, expectNoPayload},
      {"update without pulse", ScriptedResponse::frame(frames::command(kTypeUpdate, "\x10\x01")), 0,
       0, expectNoPayload},
      {"command 0", ScriptedResponse::frame(frames::command(0, command)), 0, 1, expectNoPayload},
      {"command 2048", ScriptedResponse::frame(frames::command(2048, command)), 0, 1,
       expectNoPayload},
      {"command 1281", ScriptedResponse::frame(frames::command(kTypeUpdate + 1, command)), 0, 1,
       expectNoPayload},
      {"wake-up 7", ScriptedResponse::frame(frames::wakeUp(7)), 0, 0, expectNoPayload},
  };
  startSession();
  // The first request has to be out before the loop starts, because each turn answers one request
  // and takes the one after it.
  ASSERT_TRUE(awaitRequest(*server_, 0));
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t pulsesBefore = engineCalls("avscanInsertNewPulse");
    const size_t commandsBefore = engineCalls("avstrupHandleUnknownCommand");
    const size_t statusBefore = StatusLog::instance().size();
    // The arrival of the next request marks the message as handled, so the counts below are read
    // without a further wait.
    const std::optional<RecordedRequest> next = serve(c.response);
    ASSERT_TRUE(next);
    c.checkNext(*next);
    EXPECT_EQ(engineCalls("avscanInsertNewPulse") - pulsesBefore, c.pulses);
    EXPECT_EQ(engineCalls("avstrupHandleUnknownCommand") - commandsBefore, c.commands);
    EXPECT_EQ(StatusLog::instance().size(), statusBefore) << "the connection stayed up";
  }
  const auto commands = EngineDouble::instance().callsOf("avstrupHandleUnknownCommand");
  // Three rows of the table carry a command, and the calls must come in the order of those rows
  // for the index into the types below to fit.
  ASSERT_EQ(commands.size(), 3u);
  const int32_t types[] = {0, 2048, kTypeUpdate + 1};
  for (size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(commands[i].type, types[i]);
    EXPECT_EQ(commands[i].payload, command);
    StrUpyRequestHeader header;
    // The engine is handed the header in serialized form, so it is parsed again here to see that
    // the type arrived both as an argument and inside the header.
    ASSERT_TRUE(mrv::strupdate::parseMessage(header, commands[i].header));
    EXPECT_EQ(header.qstat().type(), types[i]);
  }
  EXPECT_EQ(EngineDouble::instance().callsOf("avscanInsertNewPulse").at(0).payload, "pulse bytes");
  EXPECT_EQ(linesWith(eventsLog(), "type=5 StrUpp WAKEUP event 7\n"), 1u);
  EXPECT_TRUE(AccountSteps::instance().steps().empty()) << "event 7 is only logged";
}

TEST_F(MessageDispatch, TheEngineRewritesReachTheWireAndTheDispatch) {
  StrUpyRequestHeader request;
  request.set_guid("engine guid");
  request.set_round_time(300);
  TransformSwitch requestRewrite;
  // The optional needs a value before the next line may dereference it and serialize into it.
  requestRewrite.header = std::string();
  mrv::strupdate::serializeMessage(request, *requestRewrite.header);
  requestRewrite.payload = std::string("engine body");
  EngineDouble::instance().setVersion(258);
  EngineDouble::instance().setRequestTransform(requestRewrite);
  startSession();
  const std::optional<RecordedRequest> first = awaitRequest(*server_, 0);
  ASSERT_TRUE(first);
  // Cleared as soon as the first request is in, so that the rewrite does not also replace the
  // requests that follow.
  EngineDouble::instance().setRequestTransform(TransformSwitch());
  EXPECT_EQ(first->frame.header.guid(), "engine guid");
  // 258 is 0x0102, which gives the bytes 02 01 00 00 with the least significant first. The
  // rewritten header set no version, so these bytes can't come from the rewrite.
  EXPECT_EQ(first->frame.header.vps_version(), std::string("\x02\x01\x00\x00", 4))
      << "the version goes in after the rewrite";
  EXPECT_EQ(first->method, "GET");
  EXPECT_EQ(first->frame.payload, "engine body");

  // The engine turns a none into an Update of its own.
  StrUpyRequestHeader command;
  command.mutable_qstat()->set_id(1);
  command.mutable_qstat()->set_type(kTypeUpdate);
  TransformSwitch commandRewrite;
  commandRewrite.header = std::string();
  mrv::strupdate::serializeMessage(command, *commandRewrite.header);
  commandRewrite.payload = frames::updatePayload("engine pulse");
  // Must be in place before the none is served, since it acts on the command as it comes in. It is
  // taken out again before the second none, which therefore stays a none.
  EngineDouble::instance().setCommandTransform(commandRewrite);
  ASSERT_TRUE(serveFrame(frames::none()));
  EngineDouble::instance().setCommandTransform(TransformSwitch());
  const auto inserted = EngineDouble::instance().callsOf("avscanInsertNewPulse");
  ASSERT_EQ(inserted.size(), 1u);
  EXPECT_EQ(inserted[0].payload, "engine pulse");
  ASSERT_TRUE(serveFrame(frames::none()));
  EXPECT_EQ(EngineDouble::instance().liveBufferCount(), 0u) << "every buffer went back";
}

TEST_F(MessageDispatch, AcceptedPulsesAreCountedAndRefusedOnesAreNot) {
  struct PulseCase {
    size_t size;
    int32_t engineResult;
  };
  // Two pulses are taken and one is refused. The refused one comes last, so the totals of the
  // first two must stand unchanged after it.
  const PulseCase cases[] = {{100, 0}, {200, 0}, {50, 5}};
  startSession();
  ASSERT_TRUE(awaitRequest(*server_, 0));
  // Taken before the first pulse and in whole seconds, so a pulse inserted within the same second
  // still compares as not earlier.
  const int64_t startSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
  uint32_t accepted = 0;
  size_t acceptedBytes = 0;
  for (const PulseCase& c : cases) {
    SCOPED_TRACE("pulse of " + std::to_string(c.size) + " bytes");
    EngineDouble::instance().setInsertPulseResult(c.engineResult);
    // The fill letter depends on the size: 100 gives 'w', 200 gives 's' and 50 gives 'y'. A
    // payload left over from an earlier turn thus differs in content as well as in length.
    const std::string pulse(c.size, static_cast<char>('a' + c.size % 26));
    ASSERT_TRUE(serveFrame(frames::update(pulse)));
    const auto inserted = EngineDouble::instance().callsOf("avscanInsertNewPulse");
    // back() on an empty list is undefined, so the test has to stop here if no call came.
    ASSERT_FALSE(inserted.empty());
    EXPECT_EQ(inserted.back().payload, pulse);
    if (c.engineResult == 0) {
      ++accepted;
      // The size counter takes the whole Update payload that wraps the pulse, not just the bytes
      // of the pulse.
      acceptedBytes += frames::updatePayload(pulse).size();
    }
    const LibraryStatus status = library_->status();
    EXPECT_EQ(status.result, 0);
    EXPECT_EQ(status.active, 1);
    EXPECT_EQ(status.pulsesInserted, accepted);
    EXPECT_GE(static_cast<int64_t>(status.lastPulseTime), startSeconds);
  }
  const std::string text = counters();
  EXPECT_NE(text.find("Updates=" + std::to_string(accepted) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("UpdatesSize=" + std::to_string(acceptedBytes) + "\n"), std::string::npos)
      << text;
}

TEST_F(MessageDispatch, WakeUpThreeClearsTheAccountAndShowsTheAccountPage) {
  const char16_t* const keys[] = {u"marvocfg://marvo5/Common/AccountUID",
                                  u"marvocfg://marvo5/Common/AccountEmail",
                                  u"marvocfg://marvo5/Common/AccountUserID"};
  // The settings start out filled, so that finding them empty later shows they were cleared.
  for (const char16_t* key : keys) ASSERT_EQ(mrv::settings::SetProperty(key, u"someone"), 0);
  installUserInterfaceModule();
  // The steps are reset after the settings are written, so that the list compared below starts
  // with what the wake-up does.
  AccountSteps::instance().reset();
  startSession();
  ASSERT_TRUE(awaitRequest(*server_, 0));

  ASSERT_TRUE(serveFrame(frames::wakeUp(3)));
  // Comparing the whole list fixes the order as well: the status call to the module comes first,
  // then the three settings are emptied, and the account page is loaded last. It also rules out
  // any further step.
  EXPECT_EQ(AccountSteps::instance().steps(),
            (std::vector<std::string>{
                "MvuiGetMarvoAccountStatusPackage(3,1,null)",
                "SetProperty marvocfg://marvo5/Common/AccountUID=",
                "SetProperty marvocfg://marvo5/Common/AccountEmail=",
                "SetProperty marvocfg://marvo5/Common/AccountUserID=",
                "MvuiExecuteCommand(frame:load_page:page_account)",
            }));
  for (const char16_t* key : keys) {
    // The buffer starts with a text of its own, so a call that reports success but writes nothing
    // is not taken for an empty setting.
    char16_t value[32] = u"unread";
    ASSERT_EQ(mrv::settings::GetProperty(key, value, 32), 0);
    EXPECT_EQ(std::u16string(value), u"");
  }

  // Without the module the reset stops before the settings.
  std::remove(programFolder_.file("Mvui4h.dll").c_str());
  AccountSteps::instance().reset();
  ASSERT_TRUE(serveFrame(frames::wakeUp(3)));
  EXPECT_TRUE(AccountSteps::instance().steps().empty());

  ASSERT_TRUE(serveFrame(frames::wakeUp(1)));
  const std::string log = eventsLog();
  // Two, because the wake-up is logged even when the missing module stops the reset.
  EXPECT_EQ(linesWith(log, "type=5 StrUpp WAKEUP event 3\n"), 2u) << log;
  EXPECT_EQ(linesWith(log, "type=5 StrUpp WAKEUP event 1\n"), 1u) << log;
}

// The path "<folder>\Mvui4h.dll" has to fit the 259 units of its buffer: one that does not is
// refused, where cutting it to fit would load "<folder>\Mvui4h.d".
TEST_F(MessageDispatch, WakeUpThreeLoadsNoModuleFromAFolderTooLongForItsPath) {
  // The length of the path decides the case; the folder is then padded until the whole path has
  // that length.
  struct PathCase {
    const char* name;
    size_t pathUnits;  // of "<folder>\Mvui4h.dll"
    bool reset;
  };
  const PathCase cases[] = {
      {"a path of 259 units", 259, true},
      {"a path of 261 units", 261, false},
  };
  const std::string fileName = "Mvui4h.dll";
  startSession();
  ASSERT_TRUE(awaitRequest(*server_, 0));
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = programFolder_.file("");
    // The file name takes 10 units and the separator one, so a path of 259 needs a folder of 248
    // and a path of 261 one of 250. In the second case a path cut at 259 leaves 250 + 1 + 8 units,
    // which ends exactly in "Mvui4h.d".
    const size_t folderUnits = c.pathUnits - fileName.size() - 1;
    // The padding below is an unsigned difference, which would wrap to a huge length if the base
    // folder were already longer.
    ASSERT_LT(folder.size(), folderUnits);
    // Different letters keep the folders of the two cases apart.
    folder += std::string(folderUnits - folder.size(), c.reset ? 'a' : 'b');
    // Writable by its owner only, as a folder the library loads modules from has to be.
    const auto mode = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                      std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                      std::filesystem::perms::others_exec;
    std::filesystem::create_directory(folder);
    // Set explicitly, because the mode of a new directory otherwise depends on the umask of the
    // process.
    std::filesystem::permissions(folder, mode);
    // The module under its own name, and under the name a cut path would give.
    for (const char* name : {"Mvui4h.dll", "Mvui4h.d"}) {
      std::filesystem::copy_file(MRV_E2E_UI_MODULE_PATH, folder + "/" + name);
      std::filesystem::permissions(folder + "/" + name, mode);
    }
    // Holds for this turn of the loop, so it has to be in place before the wake-up is served and
    // lasts until the steps are checked.
    const ScopedEnv programPath("MARVO_PROGRAM_PATH", folder);
    AccountSteps::instance().reset();
    ASSERT_TRUE(serveFrame(frames::wakeUp(3)));
    // serveFrame has already seen the next request, so an empty list means that the reset was
    // refused and not that it is still to come.
    EXPECT_EQ(AccountSteps::instance().steps().empty(), !c.reset);
  }
}

// A pulse the engine refuses leaves its stream where it was, so the next request asks for it
// again; the saved state follows.
TEST_F(MessageDispatch, ARefusedPulseIsAskedForAgainUntilTheEngineTakesIt) {
  constexpr int32_t kRefused = 28;
  struct PulseStep {
    int32_t stream;
    int64_t stamp;
    int32_t engineResult;
    // No value means that the request has no entry for the stream, which is different from an
    // entry at position 0.
    std::optional<int64_t> position;  // of the stream in the next request
  };
  const PulseStep steps[] = {
      {3, 50, 0, 50},                  // stored
      {3, 60, kRefused, 50},           // refused: the stream stays at 50
      {3, 60, kRefused, 50},           // sent again, refused again
      {3, 60, 0, 60},                  // sent again, stored
      {4, 7, kRefused, std::nullopt},  // a new stream that was refused has no entry yet
      {4, 7, 0, 7},
  };
  startSession();
  ASSERT_TRUE(awaitRequest(*server_, 0));
  for (const PulseStep& step : steps) {
    SCOPED_TRACE("stream " + std::to_string(step.stream) + " at " + std::to_string(step.stamp) +
                 ", engine " + std::to_string(step.engineResult));
    // The result is set before the pulse is served, because the engine double answers with it
    // while the message is handled.
    EngineDouble::instance().setInsertPulseResult(step.engineResult);
    HeaderFields fields;
    fields.id = step.stream;
    fields.timeStamp = step.stamp;
    const std::optional<RecordedRequest> next = serveFrame(frames::update("pulse", fields));
    ASSERT_TRUE(next);
    EXPECT_EQ(streamPosition(next->frame.header, step.stream), step.position);
    // The saved state is checked at each step too: if it ran ahead of the request, a restart would
    // skip a pulse that the engine never took.
    EXPECT_EQ(streamPosition(savedStatus(), step.stream), step.position);
    expectNoPayload(*next);
  }
  // Six pulses are sent and three are taken: stream 3 at 50 and at 60, and stream 4 at 7.
  EXPECT_EQ(library_->status().pulsesInserted, 3u);
}

// A pulse the engine refuses every time is asked for a bounded number of times, then let go:
// its position is kept and the server hears of it.
TEST_F(MessageDispatch, APulseTheEngineAlwaysRefusesIsLetGoAndReported) {
  constexpr int32_t kRefused = 28;
  // Taken from the library's own constant, so the test follows a change of the limit.
  constexpr uint32_t kAttempts = mrv::strupdate::PulseRetry::kPulseAttempts;
  EngineDouble::instance().setInsertPulseResult(kRefused);
  startSession();
  ASSERT_TRUE(awaitRequest(*server_, 0));
  HeaderFields fields;
  fields.id = 3;
  // Stream and time stamp stay the same through the loop, so each turn counts as another attempt
  // at one pulse.
  fields.timeStamp = 100;
  std::optional<RecordedRequest> next;
  for (uint32_t attempt = 1; attempt <= kAttempts; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    next = serveFrame(frames::update("pulse", fields));
    ASSERT_TRUE(next);
    // Before the last attempt the stream must have no entry and nothing may be reported; the last
    // request is checked after the loop.
    if (attempt < kAttempts) {
      EXPECT_EQ(streamPosition(next->frame.header, 3), std::nullopt);
      expectNoPayload(*next);
    }
  }
  // The position moves to 100 although the engine took nothing, which ends the repetition, and the
  // same request carries the report.
  EXPECT_EQ(streamPosition(next->frame.header, 3), std::optional<int64_t>(100));
  const std::optional<ErrorReport> report = plainReportOf(*next);
  ASSERT_TRUE(report) << "the pulse let go is reported";
  EXPECT_EQ(report->errorCode, 200);
  EXPECT_EQ(report->text, "RefusedPulse id=3 time_stamp=100 result=28");

  // The next pulse of the stream has attempts of its own.
  fields.timeStamp = 101;
  next = serveFrame(frames::update("pulse", fields));
  ASSERT_TRUE(next);
  // Still 100 after one refusal of the pulse at 101. Had the used-up attempts carried over, this
  // pulse would have been let go at once and the position would read 101.
  EXPECT_EQ(streamPosition(next->frame.header, 3), std::optional<int64_t>(100));
  EXPECT_EQ(EngineDouble::instance().callsOf("avscanInsertNewPulse").size(), kAttempts + 1);
  EXPECT_EQ(library_->status().pulsesInserted, 0u);
}

TEST_F(MessageDispatch, ShutupSilencesForItsSecondsUnlessTheHostConnects) {
  startSession();
  // Holds the latest request from block to block, because each block measures time and compares
  // the client port against the request it answers.
  std::optional<RecordedRequest> current = awaitRequest(*server_, 0);
  ASSERT_TRUE(current);

  {
    SCOPED_TRACE("2 seconds, waited out");
    const size_t statusBefore = StatusLog::instance().size();
    const std::optional<RecordedRequest> next = serveFrame(frames::shutup(2));
    ASSERT_TRUE(next);
    // Measured from the arrival of the answered request, which lies before the Shutup was sent, so
    // the span can't come out shorter than the silence itself.
    const int64_t silence = millisecondsBetween(current->arrival, next->arrival);
    std::printf("silence of 2 s lasted %lld ms\n", static_cast<long long>(silence));
    EXPECT_GE(silence, 2000);
    EXPECT_NE(next->clientPort, current->clientPort) << "the connection was dropped";
    const std::vector<int32_t> values = StatusLog::instance().values();
    // Only the values added since the block began are compared: 0 when the connection goes down
    // and 1 when it is back.
    EXPECT_EQ(std::vector<int32_t>(values.begin() + statusBefore, values.end()),
              (std::vector<int32_t>{0, 1}));
    EXPECT_NE(stateValue("StrUpdateWakeUp"), kNoSilence) << "the silence was saved";
    current = next;
  }
  {
    SCOPED_TRACE("60 seconds, cut short by mrvStrConnect");
    const size_t statusBefore = StatusLog::instance().size();
    server_->queueFrame(frames::shutup(60));
    // Status 0 shows that the silence has begun. A connect request sent earlier could arrive
    // before the Shutup and would not cut anything short.
    ASSERT_TRUE(StatusLog::instance().waitFor(0, statusBefore, kEventWait));
    Clock::time_point connected;
    const std::optional<RecordedRequest> next =
        connectUntil(*server_, current->index + 1, kEventWait, &connected);
    ASSERT_TRUE(next);
    EXPECT_LT(millisecondsBetween(connected, next->arrival), 1000);
    // One more exchange completes before the saved value is read.
    ASSERT_TRUE(serveFrame(frames::none()));
    EXPECT_EQ(stateValue("StrUpdateWakeUp"), kNoSilence) << "a connect request ends the silence";
    current = server_->requests().back();
  }
  // None of these names a silence: the first has no payload, the second sets field 1 to 30, and
  // the third announces 5 bytes for field 2 but ends there. Taking any of them for zero seconds
  // would end the worker for good.
  const std::pair<const char*, std::string> unchanged[] = {
      {"no payload", frames::shutup(std::nullopt)},
      {"silence in field 1", frames::command(kTypeShutup, "\x08\x1E")},
      {"payload that does not parse", frames::command(kTypeShutup, "\x12\x05")},
  };
  for (const auto& [name, frame] : unchanged) {
    SCOPED_TRACE(name);
    const size_t statusBefore = StatusLog::instance().size();
    const std::optional<RecordedRequest> next = serveFrame(frame);
    ASSERT_TRUE(next);
    EXPECT_LT(millisecondsBetween(current->arrival, next->arrival), 1000);
    EXPECT_EQ(next->clientPort, current->clientPort);
    EXPECT_EQ(StatusLog::instance().size(), statusBefore);
    current = next;
  }
}

TEST_F(MessageDispatch, ShutupOfZeroEndsTheWorkerUntilTheHostConnects) {
  startSession();
  ASSERT_TRUE(awaitRequest(*server_, 0));
  // Only answers and does not wait for a next request, because none follows a silence without end.
  ASSERT_TRUE(answerWaiting(*server_, ScriptedResponse::frame(frames::shutup(0))));
  ASSERT_TRUE(waitForWorkerEnd());
  EXPECT_EQ(stateValue("StrUpdateWakeUp"), kSilentForGood);
  EXPECT_EQ(library_->status().active, 0);

  // Silent for good: the host's next start is refused quietly (a wait is what is tested here).
  EXPECT_EQ(library_->update(kInstallationId, 0, 0, &StatusLog::callback, 0), 0);
  // Asks for a second request that must not come, so the wait runs its full second and the list
  // still holds just the first.
  EXPECT_EQ(server_->waitForRequests(2, 1000ms).size(), 1u);

  // Counted after the refused start, so the difference of one below belongs to the restart alone.
  const size_t opened = EngineDouble::instance().callsOf("avldrCreateHandle").size();
  const std::optional<RecordedRequest> restarted = connectUntil(*server_, 1);
  ASSERT_TRUE(restarted);
  EXPECT_EQ(EngineDouble::instance().callsOf("avldrCreateHandle").size(), opened + 1)
      << "the restarted worker opens an engine module of its own";
  ASSERT_TRUE(serveFrame(frames::none()));
  EXPECT_EQ(stateValue("StrUpdateWakeUp"), kNoSilence);
  EXPECT_EQ(library_->status().active, 1);
}

}  // namespace
}  // namespace mrv::test::e2e

// A server that answers with anything but a good frame costs the session at most one failed
// exchange and a back-off: no crash, no pulse, and a state file that still reads back.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>

#include "doubles/EngineDouble.h"
#include "e2e/harness/E2eTest.h"
#include "e2e/harness/StatusLog.h"
#include "e2e/support/ResponseFrames.h"

namespace mrv::test::e2e {
namespace {

constexpr size_t kOversizedBody = 300000;
constexpr int32_t kShortRoundTime = 2;

// Unknown field 9 as `depth` groups nested in one another, then a qstat of type none.
std::string headerWithNestedGroups(size_t depth) {
  return std::string(depth, '\x4B') + std::string(depth, '\x4C') + frames::header(kTypeNone);
}

// An Update frame whose whole body is `size` bytes.
std::string updateOfSize(size_t size) {
  const std::string empty = frames::update(std::string());
  const size_t guess = size - empty.size();
  const size_t grown = frames::update(std::string(guess, 'p')).size() - empty.size() - guess;
  return frames::update(std::string(guess - grown, 'p'));
}

struct HostileCase {
  const char* name;
  int32_t roundTime;  // the time limit the answer meets
  ScriptedResponse answer;
  bool fails;
  size_t pulses = 0;
};

class HostileServer : public E2eTest {};

TEST_F(HostileServer, BadAnswersCostAtMostAFailedExchange) {
  const std::string update = frames::update("a pulse that must not arrive");
  const HostileCase cases[] = {
      {"garbage", 300, ScriptedResponse::frame(std::string("\x00\xFFgarbage", 9)), true},
      {"empty body", 300, ScriptedResponse::frame(std::string()), true},
      {"marker only", 300, ScriptedResponse::frame("\x03"), true},
      {"html", 300, ScriptedResponse::frame("<html><body>gateway</body></html>"), true},
      {"header longer than the body", 300, ScriptedResponse::frame("\x03\x50\x08\x01"), true},
      {"nesting past 100 levels", 300,
       ScriptedResponse::frame(frames::frame(headerWithNestedGroups(101))), true},
      {"nesting of 20 levels", 300,
       ScriptedResponse::frame(frames::frame(headerWithNestedGroups(20))), false},
      {"qstat without id", 300, ScriptedResponse::frame(frames::frame("\x32\x02\x18\x05")), true},
      // round_time as bytes and qstat as a number are skipped as unknown fields.
      {"wrong wire types", 300, ScriptedResponse::frame(frames::frame("\x0A\x01\x05\x30\x05")),
       false},
      {"pulse as a number", 300,
       ScriptedResponse::frame(frames::frame(frames::header(kTypeUpdate), "\x08\x05")), false},
      {"oversized update", 300, ScriptedResponse::frame(updateOfSize(kOversizedBody)), true},
      {"endless body", kShortRoundTime, ScriptedResponse::frame(update).endless(), true},
      {"drip past the time limit", kShortRoundTime,
       ScriptedResponse::frame(update).dripped(1, 200ms), true},
      {"reset mid-body", 300, ScriptedResponse::frame(update).cutOffAfter(5), true},
      {"reset before the body", 300, ScriptedResponse::frame(update).cutOffAfter(0), true},
      {"drip within the time limit", 300,
       ScriptedResponse::frame(frames::update("slow")).dripped(1, 20ms), false, 1},
  };
  // Every connection the server closes is reset.
  server_.reset();
  server_ = makeServer(kServerHost, true);
  ASSERT_TRUE(server_->listening());
  startSession();
  ASSERT_TRUE(awaitRequest(*server_, 0));
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<RecordedRequest> met =
        serveFrame(frames::none(frames::withRoundTime(c.roundTime)));
    ASSERT_TRUE(met);
    const size_t pulsesBefore = EngineDouble::instance().callsOf("avscanInsertNewPulse").size();
    const size_t statusBefore = StatusLog::instance().size();
    server_->queue(c.answer);
    if (c.fails) {
      ASSERT_TRUE(StatusLog::instance().waitFor(0, statusBefore, 3 * kEventWait)) << "no back-off";
      // Answered at once, so the short limit meets nothing more.
      server_->queueFrame(frames::none(frames::withRoundTime(300)));
      ASSERT_TRUE(connectUntil(*server_, met->index + 1));
      ASSERT_TRUE(awaitRequest(*server_, met->index + 2));
    } else {
      const std::optional<RecordedRequest> next = awaitRequest(*server_, met->index + 1);
      ASSERT_TRUE(next);
      EXPECT_FALSE(next->frame.header.has_client_type()) << "the exchange did not fail";
      EXPECT_EQ(StatusLog::instance().size(), statusBefore);
    }
    EXPECT_EQ(EngineDouble::instance().callsOf("avscanInsertNewPulse").size() - pulsesBefore,
              c.pulses);
    EXPECT_EQ(stateFileProblem(), "");
  }
  EXPECT_EQ(library_->status().pulsesInserted, 1u);
}

// A round time libcurl cannot take as a time limit, or one that would mean no limit: the next
// request still goes out and echoes it, and so does the first one after a restart, which reads
// the value back from the state file.
TEST_F(HostileServer, AnyRoundTimeStillLetsTheNextRequestOut) {
  const int32_t roundTimes[] = {2147484, INT32_MAX, 0, -1};
  startSession();
  std::optional<RecordedRequest> request = awaitRequest(*server_, 0);
  ASSERT_TRUE(request);
  for (const int32_t roundTime : roundTimes) {
    SCOPED_TRACE(roundTime);
    request = serveFrame(frames::none(frames::withRoundTime(roundTime)));
    ASSERT_TRUE(request) << "the request after the answer never went out";
    EXPECT_EQ(request->frame.header.round_time(), roundTime);
    EXPECT_EQ(stateValue("RoundTime"), std::to_string(roundTime));
    ASSERT_EQ(library_->deinitialize(), 0);
    startSession();
    request = awaitRequest(*server_, request->index + 1);
    ASSERT_TRUE(request) << "no request after the restart";
    EXPECT_EQ(request->frame.header.round_time(), roundTime);
  }
  EXPECT_EQ(stateFileProblem(), "");
}

// A ciid the next request could not carry: the answer counts as a failed exchange, the request
// after the back-off still goes out, without the ciid and with a report of the refusal.
TEST_F(HostileServer, AnAnswerTheNextRequestCouldNotCarryIsRefusedAndReported) {
  startSession();
  const std::optional<RecordedRequest> first = awaitRequest(*server_, 0);
  ASSERT_TRUE(first);
  HeaderFields fields;
  fields.ciid = std::string(200, 'c');
  const size_t statusBefore = StatusLog::instance().size();
  server_->queueFrame(frames::none(fields));
  ASSERT_TRUE(StatusLog::instance().waitFor(0, statusBefore, kEventWait)) << "no back-off";
  const std::optional<RecordedRequest> next = connectUntil(*server_, first->index + 1);
  ASSERT_TRUE(next);
  ASSERT_TRUE(next->frame.headerParsed);
  EXPECT_FALSE(next->frame.header.has_ciid());
  EXPECT_TRUE(next->frame.header.has_client_type()) << "the exchange counted as failed";
  EXPECT_EQ(next->method, "POST");
  const std::optional<ErrorReport> report = plainReportOf(*next);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->errorCode, 200);
  EXPECT_EQ(report->text, "RefusedCiid length=200");

  const std::optional<RecordedRequest> after = serveFrame(frames::none());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->method, "GET") << "reported once";
  EXPECT_FALSE(savedStatus().has_ciid());
  EXPECT_EQ(stateFileProblem(), "");
}

// A server that sends each stream's pulses from the position the client reports, against an
// engine whose store is full for some of the attempts: every pulse ends up stored, in order.
TEST_F(HostileServer, PulsesRefusedByAFullDiskAreSentAgainUntilStored) {
  constexpr int32_t kDiskFull = 112;
  constexpr int32_t kStream = 3;
  const int64_t stamps[] = {101, 102, 103, 104, 105};
  // Insert attempts, counted from 0, that meet the full disk: 102 twice, 103 once.
  const std::set<size_t> fullAt = {1, 2, 4};
  startSession();
  std::optional<RecordedRequest> request = awaitRequest(*server_, 0);
  ASSERT_TRUE(request);
  size_t attempts = 0;
  for (size_t turn = 0; turn < 3 * std::size(stamps); ++turn) {
    ASSERT_EQ(request->method, "GET") << "nothing to report";
    const int64_t position = streamPosition(request->frame.header, kStream).value_or(0);
    const int64_t* pending = std::find_if(std::begin(stamps), std::end(stamps),
                                          [&](int64_t stamp) { return stamp > position; });
    if (pending == std::end(stamps)) break;
    EngineDouble::instance().setInsertPulseResult(fullAt.count(attempts++) ? kDiskFull : 0);
    HeaderFields fields;
    fields.id = kStream;
    fields.timeStamp = *pending;
    request = serveFrame(frames::update("pulse " + std::to_string(*pending), fields));
    ASSERT_TRUE(request);
  }
  EXPECT_EQ(attempts, std::size(stamps) + fullAt.size());
  std::vector<std::string> stored;
  for (const EngineCall& call : EngineDouble::instance().callsOf("avscanInsertNewPulse")) {
    if (call.result == 0) stored.push_back(call.payload);
  }
  EXPECT_EQ(stored, (std::vector<std::string>{"pulse 101", "pulse 102", "pulse 103", "pulse 104",
                                              "pulse 105"}));
  EXPECT_EQ(library_->status().pulsesInserted, std::size(stamps));
  EXPECT_EQ(streamPosition(savedStatus(), kStream), std::optional<int64_t>(105));
}

}  // namespace
}  // namespace mrv::test::e2e

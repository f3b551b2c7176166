// A server that answers with anything but a good frame costs the session at most one failed
// exchange and a back-off: no crash, no pulse, and a state file that still reads back.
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

}  // namespace
}  // namespace mrv::test::e2e

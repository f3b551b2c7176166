// The scripted server itself, driven by a plain HTTP client: the decoding of request frames,
// the order of scripted answers, long-polls, and what a stop does to a waiting request.
#include <httplib.h>

#include <future>

#include <gtest/gtest.h>

#include "e2e/support/ResponseFrames.h"
#include "e2e/support/ScriptedServer.h"
#include "strupdate/WireFormat.h"

namespace mrv::test::e2e {
namespace {

using namespace std::chrono_literals;

// Serializes a header that sets only round_time, to 300, so that decoding has one known value to
// find again.
std::string requestFrame(const std::string& payload = std::string()) {
  StrUpyRequestHeader header;
  header.set_round_time(300);
  std::string bytes;
  mrv::strupdate::serializeMessage(header, bytes);
  return frames::frame(bytes, payload);
}

TEST(RequestFrameDecoding, OnlyStrictUrlSafeBase64OfAWholeFrameDecodes) {
  const std::string good = RequestFrame::encodeUrlBase64(requestFrame("xy"));
  // The four flags follow the stages of decoding. Once one is false the later ones are too, so a
  // row shows where decoding stops.
  struct Case {
    const char* name;
    std::string target;
    bool found, base64, layout, parsed;
  };
  // "Padding dropped" needs a frame whose length is no multiple of three: otherwise good has no
  // '=', find gives npos and substr returns the whole valid text. "AA==AAAA" has a proper length,
  // 8, but padding before its end. In "header past the end" the length byte says 9 and one byte
  // follows. In the last row both header bytes are there, but they open a field of 5 bytes and
  // none follow.
  const Case cases[] = {
      {"origin form", "/R/" + good, true, true, true, true},
      {"absolute form", "http://127.0.0.1/R/" + good, true, true, true, true},
      {"query ignored", "/R/" + good + "?x=1", true, true, true, true},
      {"no /R/", "/S/" + good, false, false, false, false},
      {"standard alphabet", "/R/+/8A", true, false, false, false},
      {"padding dropped", "/R/" + good.substr(0, good.find('=')), true, false, false, false},
      {"padding inside", "/R/AA==AAAA", true, false, false, false},
      {"wrong marker", "/R/" + RequestFrame::encodeUrlBase64("\x04\x00"), true, true, false, false},
      {"header past the end", "/R/" + RequestFrame::encodeUrlBase64("\x03\x09\x18"), true, true,
       false, false},
      {"header that does not parse", "/R/" + RequestFrame::encodeUrlBase64("\x03\x02\x32\x05"),
       true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RequestFrame frame = RequestFrame::fromTarget(c.target);
    EXPECT_EQ(frame.found, c.found);
    EXPECT_EQ(frame.base64Valid, c.base64);
    EXPECT_EQ(frame.layoutValid, c.layout);
    EXPECT_EQ(frame.headerParsed, c.parsed);
  }
  const RequestFrame frame = RequestFrame::fromTarget("/R/" + good);
  EXPECT_EQ(frame.header.round_time(), 300);
  EXPECT_EQ(frame.payload, "xy");
  // 4 bytes make 8 characters, the last two padding; '+' and '/' are written '-' and '_'.
  EXPECT_EQ(RequestFrame::encodeUrlBase64("\xFB\xEF\xFF\xFF"), "--___w==");
  // FB EF FF splits into the six-bit values 62, 62, 63 and 63, the two places where the alphabets
  // differ. The last FF gives 63 and 48, written '_' and 'w'.
  EXPECT_EQ(RequestFrame::decodeUrlBase64("--___w=="), "\xFB\xEF\xFF\xFF");
}

class ScriptedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions options;
    // A request with nothing queued gets the idle answer after 100 ms. HeldAnswersWaitForARelease
    // counts on this being shorter than its own 200 ms wait.
    options.idleAnswerAfter = 100ms;
    server_ = std::make_unique<ScriptedServer>(options);
    ASSERT_TRUE(server_->listening());
  }

  // Each call makes a new client with a connection of its own, so requests meant to share a
  // connection must go through one client kept by the test.
  httplib::Client client() const {
    httplib::Client client(server_->address(), server_->port());
    client.set_keep_alive(true);
    return client;
  }
  std::string target() const { return "/R/" + RequestFrame::encodeUrlBase64(requestFrame()); }

  std::unique_ptr<ScriptedServer> server_;
};

TEST_F(ScriptedServerTest, AnswersComeFromTheScriptInOrderThenIdleAnswers) {
  server_->queue(ScriptedResponse::httpStatus(503, "busy").withHeader("Via", "1.1 gateway"));
  server_->queueFrame(frames::nop());
  httplib::Client http = client();
  const auto first = http.Post(target().c_str(), "body", "application/octet-stream");
  const auto second = http.Get(target().c_str());
  const auto idle = http.Get(target().c_str());
  const auto other = http.Get("/elsewhere");
  ASSERT_TRUE(first && second && idle && other);
  EXPECT_EQ(first->status, 503);
  EXPECT_EQ(first->body, "busy");
  EXPECT_EQ(first->get_header_value("Via"), "1.1 gateway");
  EXPECT_EQ(second->body, frames::nop());
  EXPECT_EQ(idle->body, frames::none());
  EXPECT_EQ(other->status, 404);
  EXPECT_EQ(server_->pendingResponses(), 0u);

  const std::vector<RecordedRequest> requests = server_->requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "body");
  EXPECT_TRUE(requests[0].frame.headerParsed);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, target());
  EXPECT_EQ(requests[1].serverAddress, "127.0.0.1");
  EXPECT_FALSE(requests[3].frame.found);
  for (const RecordedRequest& request : requests) {
    EXPECT_EQ(request.clientPort, requests[0].clientPort) << "one kept connection";
    EXPECT_FALSE(request.hasHeader("REMOTE_ADDR"));
  }
}

TEST_F(ScriptedServerTest, HeldAnswersWaitForARelease) {
  server_->queue(ScriptedResponse::frame(frames::nop()).held());
  // Launched with async because a deferred call would run only in get(), and until then no request
  // would wait at the server.
  auto held = std::async(std::launch::async, [&] { return client().Get(target().c_str()); });
  ASSERT_TRUE(server_->waitForWaiting(1, 5s));
  // The request is known to be waiting before the 200 ms start, so the time-out is not just a slow
  // connection. They are also twice the idle delay, which shows that the idle answer does not
  // replace a held one.
  EXPECT_EQ(held.wait_for(200ms), std::future_status::timeout);
  server_->releaseHeld();
  const auto answer = held.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, frames::nop());
}

TEST_F(ScriptedServerTest, AStopCutsOffAWaitingRequestAndFreesThePort) {
  // After the usual 100 ms the idle answer could end the request before the stop does. With 60 s,
  // a stop that sat the wait out would also miss the 2 s limit below.
  server_->setIdleAnswerAfter(60s);
  auto waiting = std::async(std::launch::async, [&] { return client().Get(target().c_str()); });
  ASSERT_TRUE(server_->waitForWaiting(1, 5s));
  const int port = server_->port();
  // A second server on another loopback address may share the port, not on the same one.
  ServerOptions same;
  same.port = port;
  EXPECT_FALSE(ScriptedServer(same).listening());
  ServerOptions other = same;
  other.address = "127.0.0.2";
  EXPECT_TRUE(ScriptedServer(other).listening());

  const auto stopped = std::chrono::steady_clock::now();
  server_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
  const auto answer = waiting.get();
  // The client may see a failed call or some other answer; only a 200 with the idle frame is ruled
  // out.
  EXPECT_FALSE(answer && answer->status == 200 && answer->body == frames::none())
      << "a stopped server gives no answer";
  EXPECT_TRUE(ScriptedServer(same).listening());
}

}  // namespace
}  // namespace mrv::test::e2e

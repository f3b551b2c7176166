// Failed exchanges with the configured server: what the next request reports, and the back-off
// that only mrvStrConnect cuts short.
#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "e2e/harness/E2eTest.h"
#include "e2e/harness/StatusLog.h"
#include "e2e/support/ResponseFrames.h"
#include "strupdate/WireFormat.h"

namespace mrv::test::e2e {
namespace {

const std::string kEchoData = "\x01\x02\x04";

std::string uncompressed(const std::string& dump) {
  std::string out(4096, '\0');
  uLongf size = out.size();
  if (::uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                   reinterpret_cast<const Bytef*>(dump.data()), dump.size()) != Z_OK) {
    return "(not a zlib stream)";
  }
  out.resize(size);
  return out;
}

// A header whose qstat lacks its required id: 32 03 | 18 80 08 (type 1024).
std::string headerWithoutQstatId() {
  return frames::frame(std::string("\x32\x03\x18\x80\x08"));
}

struct FailureCase {
  const char* name;
  bool afterEcho;     // the exchange before the failure was an Echo
  int32_t roundTime;  // the time limit of the failing exchange
  ScriptedResponse failure;
  const char* method;  // of the request after the failure
  std::optional<int32_t> errorCode;
  std::optional<std::string> dump;  // uncompressed
};

// The error report of the request after the failure: the payload's error_dump, wherever the
// payload travels.
std::optional<ErrorDump> reportOf(const RecordedRequest& request, bool echo) {
  const std::string& bytes = request.method == "POST" ? request.body : request.frame.payload;
  if (echo) {
    StrUpyRequestPayloadEcho answer;
    if (!mrv::strupdate::parseMessage(answer, bytes) || answer.xor_sum() != 7) return std::nullopt;
    return answer.error_dump();
  }
  StrUpyRequestPayload payload;
  if (!mrv::strupdate::parseMessage(payload, bytes)) return std::nullopt;
  return payload.error_dump();
}

class ExchangeFailure : public E2eTest {};

TEST_F(ExchangeFailure, TheNextRequestCarriesWhatTheFailureLeftForTheServer) {
  // A diagnostic text alone (time-out, undecodable header) never reaches the server: the report
  // goes out only with an HTTP status. It only keeps a pending Echo answer out of the URL.
  const FailureCase cases[] = {
      {"503, empty body", false, 300, ScriptedResponse::httpStatus(503), "POST", 503, std::nullopt},
      {"503 with a body", false, 300, ScriptedResponse::httpStatus(503, "overloaded"), "POST", 503,
       std::string("overloaded")},
      {"302", false, 300,
       ScriptedResponse::httpStatus(302).withHeader("Location", "http://127.0.0.1/elsewhere"),
       "POST", 302, std::nullopt},
      {"204", false, 300, ScriptedResponse::httpStatus(204), "POST", 204, std::nullopt},
      {"503 after an Echo", true, 300, ScriptedResponse::httpStatus(503), "POST", 503,
       std::nullopt},
      {"malformed frame after an Echo", true, 300, ScriptedResponse::frame("\x01\x00"), "GET",
       std::nullopt, std::nullopt},
      {"undecodable header after an Echo", true, 300,
       ScriptedResponse::frame(headerWithoutQstatId()), "POST", std::nullopt, std::nullopt},
      // Last: the session keeps its one-second limit afterwards.
      {"time-out after an Echo", true, 1, ScriptedResponse::frame(frames::none()).held(), "POST",
       std::nullopt, std::nullopt},
  };
  startSession();
  ASSERT_TRUE(awaitRequest(*server_, 0));
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const HeaderFields fields = frames::withRoundTime(c.roundTime);
    const std::optional<RecordedRequest> failing =
        serveFrame(c.afterEcho ? frames::echo(kEchoData, fields) : frames::none(fields));
    ASSERT_TRUE(failing);
    const size_t statusBefore = StatusLog::instance().size();
    server_->queue(c.failure);
    ASSERT_TRUE(StatusLog::instance().waitFor(0, statusBefore, kEventWait)) << "no back-off";
    const std::optional<RecordedRequest> next = connectUntil(*server_, failing->index + 1);
    ASSERT_TRUE(next);
    server_->releaseHeld();

    EXPECT_EQ(next->method, c.method);
    EXPECT_TRUE(next->frame.header.has_client_type()) << "the first request after a failure";
    const std::optional<ErrorDump> report = reportOf(*next, c.afterEcho);
    ASSERT_TRUE(report) << "no payload of the expected kind";
    EXPECT_EQ(report->has_error_code(), c.errorCode.has_value());
    if (c.errorCode) {
      EXPECT_EQ(report->error_code(), *c.errorCode);
      ASSERT_TRUE(report->has_proxy()) << "connection details go with the report";
      EXPECT_TRUE(report->proxy().has_local_ip());
    }
    EXPECT_EQ(report->has_dump(), c.dump.has_value());
    if (c.dump) {
      EXPECT_EQ(uncompressed(report->dump()), *c.dump);
    }
  }
}

TEST_F(ExchangeFailure, ARefusedConnectionBacksOffUntilTheHostConnects) {
  server_.reset();
  startSession();
  const std::optional<StatusReport> backOff = StatusLog::instance().waitFor(0, 0, kEventWait);
  ASSERT_TRUE(backOff) << "no back-off";
  EXPECT_EQ(library_->status().active, 0);
  server_ = makeServer();
  ASSERT_TRUE(server_->listening());
  // The back-off lasts a minute at least (a wait is what is tested here).
  EXPECT_EQ(server_->waitForRequests(1, 500ms).size(), 0u);

  Clock::time_point connected;
  const std::optional<RecordedRequest> first = connectUntil(*server_, 0, kEventWait, &connected);
  ASSERT_TRUE(first);
  const int64_t delay = millisecondsBetween(connected, first->arrival);
  std::printf("request %lld ms after mrvStrConnect\n", static_cast<long long>(delay));
  EXPECT_LT(delay, 1000);
  EXPECT_TRUE(first->frame.header.has_client_type());
  ASSERT_TRUE(serveFrame(frames::none()));
  EXPECT_TRUE(StatusLog::instance().waitFor(1, backOff->index + 1, kEventWait))
      << "the host learns that the connection is back";
  // 1 for the new handles, 0 twice for every back-off (each refused connect adds one), then 1.
  std::vector<int32_t> values = StatusLog::instance().values();
  ASSERT_GE(values.size(), 4u);
  EXPECT_EQ(values.front(), 1);
  EXPECT_EQ(values.back(), 1);
  values = std::vector<int32_t>(values.begin() + 1, values.end() - 1);
  EXPECT_EQ(values.size() % 2, 0u);
  EXPECT_EQ(std::count(values.begin(), values.end(), 0), static_cast<ptrdiff_t>(values.size()));
  EXPECT_EQ(library_->status().active, 1);
}

}  // namespace
}  // namespace mrv::test::e2e

// The fixture of the end-to-end tests: the library loaded by path (LibraryUnderTest.h), against
// a scripted server on 127.0.0.1 at the process's shared port, with its own program, data and
// log folders, no proxy from the environment, the recording engine double reset, and the status
// callback and account steps recorded.
//
// The session's conversation is strictly sequential: one request in flight at a time. serve()
// answers the request waiting at a server and returns the one that follows it. The server's idle
// answer comes only after 30 s, so a request nobody answers stays waiting for the whole case.
// A request the session gave up on (time-out, stop) stays waiting there too; answers go to the
// newest waiting request (see ScriptedServer.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LibraryUnderTest.h"
#include "e2e/support/ScriptedServer.h"
#include "support/TempFolder.h"

namespace mrv::test::e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char16_t kInstallationId[] = u"01234567-89ab-cdef-0123-456789abcdef";
constexpr char kGuid[] = "0123456789abcdef0123456789abcdef";
constexpr char kServerHost[] = "127.0.0.1";
constexpr auto kEventWait = 5000ms;

// Milliseconds between two points in time, for messages and comparisons.
int64_t millisecondsBetween(Clock::time_point from, Clock::time_point to);

// An error report as the server reads it: the code, and the dump inflated.
struct ErrorReport {
  int32_t errorCode = 0;
  std::string text;
};
// The report of a request's plain payload (StrUpyRequestPayload, in the body or in the URL
// frame); nullopt when it carries none, or its dump does not inflate.
std::optional<ErrorReport> plainReportOf(const RecordedRequest& request);
// The time stamp of stream `id` in `header`'s qstats; nullopt when the stream has no entry.
std::optional<int64_t> streamPosition(const StrUpyRequestHeader& header, int32_t id);

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A scripted server on `address` at the shared port (asserts nothing; check listening()).
  std::unique_ptr<ScriptedServer> makeServer(const std::string& address = kServerHost,
                                             bool resetOnClose = false) const;
  // InitializeStrUpdate, then mrvStrUpdate with the installation id, engine module 0 (the
  // session opens its own), the recording status callback and `clientType`. Both must give 0.
  void startSession(int32_t clientType = 0);
  // Request `index` of `server`, once it arrived.
  std::optional<RecordedRequest> awaitRequest(const ScriptedServer& server, size_t index,
                                              std::chrono::milliseconds timeout = kEventWait);
  // Queues `response` once a request waits at `server`, so that request takes it; false when
  // none comes.
  bool answerWaiting(ScriptedServer& server, ScriptedResponse response);
  // Answers the request waiting at `server` with `response`; the request that follows it.
  std::optional<RecordedRequest> serve(ScriptedServer& server, ScriptedResponse response);
  std::optional<RecordedRequest> serve(ScriptedResponse response) {
    return serve(*server_, std::move(response));
  }
  std::optional<RecordedRequest> serveFrame(std::string body) {
    return serve(ScriptedResponse::frame(std::move(body)));
  }
  // Calls mrvStrConnect until request `index` of `server` arrives, at most every 100 ms (a
  // connect that comes before the worker waits is lost). *lastConnect: the last call's time.
  std::optional<RecordedRequest> connectUntil(const ScriptedServer& server, size_t index,
                                              std::chrono::milliseconds timeout = kEventWait,
                                              Clock::time_point* lastConnect = nullptr);
  // Waits until the worker has left the session: the engine module it opened is closed.
  bool waitForWorkerEnd(std::chrono::milliseconds timeout = kEventWait) const;

  // Copies the test user-interface module into the program folder as Mvui4h.dll.
  void installUserInterfaceModule() const;
  // Files the runtime stand-ins write.
  std::string eventsLog() const;
  std::string counters() const;
  // A value of marvo5.ini's section Common, read with the product's ini reader.
  std::string stateValue(const std::string& key) const;
  // The header saved under LastStrUpdateCIID; empty when there is none or it does not parse.
  StrUpyRequestHeader savedStatus() const;
  // Whether marvo5.ini, when there is one, reads back as the state the library writes: a
  // decimal RoundTime, a 16-digit StrUpdateWakeUp and, when present, a LastStrUpdateCIID of hex
  // digits that parses as a StrUpyRequestHeader. Empty when it does; otherwise what is wrong.
  std::string stateFileProblem() const;

  TempFolder programFolder_;
  TempFolder dataFolder_;
  TempFolder logFolder_;
  std::vector<std::unique_ptr<ScopedEnv>> environment_;
  std::unique_ptr<ScriptedServer> server_;
  std::unique_ptr<LibraryUnderTest> library_;
  int port_ = 0;
  // The update host the library is given when it loads; a fixture may name another in its
  // constructor.
  std::string updateHost_ = kServerHost;

 private:
  void setEnvironment();
};

}  // namespace mrv::test::e2e

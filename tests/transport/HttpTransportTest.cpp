// The HTTP exchange against a local cpp-httplib server on 127.0.0.1.
#include <curl/curl.h>
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <winsock2.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/HostDefaults.h"
#include "api/ResultCodes.h"
#include "doubles/EngineDouble.h"
#include "doubles/FaultInjectionEnv.h"
#include "exchange/QstatTypes.h"
#include "exchange/RoundTime.h"
#include "session/StatusRecorder.h"
#include "support/DescriptorBallast.h"
#include "transport/LocalHttpServer.h"
#include "transport/SessionFixture.h"
#include "transport/WireHelpers.h"

namespace mrv::test {
namespace {

using namespace std::chrono_literals;
using strupdate::kResultFailed;
using strupdate::kResultOk;

// The shift binds tighter than the bitwise or, so this is 0x0100007F, or 16777343 in decimal.
constexpr int32_t kLoopback = 127 | 1 << 24;  // 127.0.0.1, first octet least significant

// The header lines libcurl sent, without the request line and the blank end.
std::vector<std::string> headerLines(const std::string& block) {
  std::vector<std::string> lines;
  std::istringstream in(block);
  std::string line;
  // One request's block is expected: if sentHeaders held several, the later request lines would
  // stay in the result as if they were headers.
  std::getline(in, line);  // the request line
  while (std::getline(in, line)) {
    // getline stops at the line feed and leaves the carriage return. The blank line that ends the
    // block is "\r" here and becomes empty once that is removed, so the removal has to come before
    // the empty check.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// libcurl passes sent and received data and its own notes through this one callback, so the type
// is checked. The data has no terminating zero, hence the explicit size, and libcurl requires a
// return value of 0.
int captureSentHeaders(CURL*, curl_infotype type, char* data, size_t size, void* sink) {
  if (type == CURLINFO_HEADER_OUT) static_cast<std::string*>(sink)->append(data, size);
  return 0;
}

// Runs the client's exchange against a server that the fixture owns. The port travels through the
// environment: the members start the server and set the variable during construction, then SetUp
// loads the host defaults from it. Tests choose the answer with answerWith or holdAnswers, call
// exchange, and compare what the server recorded with what the client kept.
class HttpTransportTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    strupdate::loadHostDefaults();
    // If the defaults did not pick up the variable, the exchanges would go to some other port, so
    // the test stops here.
    ASSERT_EQ(strupdate::hostDefaults().port, server.port());
    // The handles are created up front so that a test can set options on them before its first
    // exchange, as captureHeaders does.
    ASSERT_EQ(Peer::transfer(client()).reset(strupdate::TransferHandles::kCreate), kResultOk);
  }
  void TearDown() override {
    SessionFixture::TearDown();
    // Frees a handler that is still holding its answer, for instance after the client timed out,
    // so that it need not sit out its limit.
    server.release();
  }

  int32_t exchange() { return Peer::runExchange(client(), "127.0.0.1"); }
  // Records what the next exchanges send (until the handles are rebuilt).
  void captureHeaders() {
    CURL* transfer = Peer::transfer(client()).transfer();
    curl_easy_setopt(transfer, CURLOPT_DEBUGFUNCTION, &captureSentHeaders);
    curl_easy_setopt(transfer, CURLOPT_DEBUGDATA, &sentHeaders);
    // libcurl calls the debug function only while verbose mode is on; without this line
    // sentHeaders would stay empty.
    curl_easy_setopt(transfer, CURLOPT_VERBOSE, 1L);
  }
  std::string received() {
    const strupdate::ByteBuffer& body = Peer::receiveBuffer(client());
    // Built from pointer and length because bodies hold zero bytes; the usual two-byte answer ends
    // in one.
    return std::string(reinterpret_cast<const char*>(body.data.get()), body.used);
  }
  // Keeps a missing dump (nullopt) apart from an empty one. The dump is stored compressed, so it
  // is inflated before tests compare it with plain text.
  std::optional<std::string> recordedDump() {
    if (!Peer::errorDump(client()).has_dump()) return std::nullopt;
    return inflate(Peer::errorDump(client()).dump());
  }
  void answerWith(int status, std::string body,
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
    // Captures by copy, because the handler runs on later requests, when the parameters of this
    // call are gone.
    server.setHandler([=](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      for (const auto& [name, value] : headers) response.set_header(name, value);
      if (!body.empty()) response.set_content(body, "application/octet-stream");
    });
  }
  void holdAnswers(std::chrono::milliseconds limit) {
    // Lets a request arrive but delays its answer until release() or the limit, which gives a test
    // time to act while the client is waiting.
    server.setHandler([this, limit](const httplib::Request&, httplib::Response& response) {
      server.holdUntilReleased(limit);
      response.set_content(std::string("\x03\x00", 2), "application/octet-stream");
    });
  }

  // Declared before port, whose initializer asks the server for its number; members are built in
  // declaration order.
  LocalHttpServer server;
  ScopedEnv port{"MRVSTRUPDATE_PORT", std::to_string(server.port())};
  std::string sentHeaders;
};

TEST_F(HttpTransportTest, GetCarriesTheFrameInTheUrlAndTheFixedHeaderList) {
  captureHeaders();
  ASSERT_EQ(exchange(), kResultOk);
  EXPECT_EQ(received(), std::string("\x03\x00", 2));

  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_TRUE(requests[0].body.empty());
  const std::optional<Frame> frame = frameOfUrl(requests[0].target);
  ASSERT_TRUE(frame.has_value()) << requests[0].target;
  StrUpyRequestHeader sent;
  ASSERT_TRUE(sent.ParseFromString(frame->header));
  EXPECT_EQ(sent.guid(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(sent.client_type(), kClientType);
  EXPECT_TRUE(frame->payload.empty());

  // rfind with position 0 can match at the very start only, so this is a "starts with" test.
  EXPECT_EQ(sentHeaders.rfind("GET /R/", 0), 0u) << sentHeaders;
  // libcurl writes a given Host header first, in its own Host line's place, and adds Accept.
  const std::vector<std::string> expected = {
      "Host: 127.0.0.1",
      "Accept: */*",
      "Content-Type: application/octet-stream",
      "Pragma: no-cache",
      "Connection: keep-alive",
  };
  // Compares the whole list, so an extra, missing or reordered header line fails the test too.
  EXPECT_EQ(headerLines(sentHeaders), expected);
}

TEST_F(HttpTransportTest, PostCarriesTheBodyAndWaitsForNoContinue) {
  // A body big enough for libcurl to ask for a 100-continue unless told not to.
  client().engine().install(0);
  TransformSwitch answer;
  answer.header = Peer::header(client()).SerializeAsString();
  // Binary, so a length taken with strlen would cut it short.
  std::string body(2 << 20, '\0');
  // 2 << 20 is 2,097,152 bytes. The pattern repeats every 251 bytes, which is no power of two, so
  // a lost or repeated block of a power-of-two size shifts it and shows up in the comparison. The
  // first byte is zero, so strlen would give 0.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
  answer.payload = body;
  EngineDouble::instance().setRequestTransform(answer);
  Peer::errorDump(client()).set_error_code(503);  // keeps the body out of the URL
  captureHeaders();

  ASSERT_EQ(exchange(), kResultOk);
  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, *answer.payload);
  EXPECT_EQ(requests[0].headers.count("Expect"), 0u);
  EXPECT_EQ(requests[0].headers.find("Content-Type")->second, "application/octet-stream");
  const std::optional<Frame> frame = frameOfUrl(requests[0].target);
  ASSERT_TRUE(frame.has_value());
  // The payload travels in the POST body alone; the frame in the URL still carries the header.
  EXPECT_TRUE(frame->payload.empty());
  EXPECT_EQ(sentHeaders.rfind("POST /R/", 0), 0u) << sentHeaders;
  // Checked on the sending side as well as in what the server parsed.
  EXPECT_EQ(sentHeaders.find("Expect"), std::string::npos) << sentHeaders;
}

TEST_F(HttpTransportTest, AStatusOtherThan200FailsAndIsReportedWithTheNextRequest) {
  // An empty body leaves no dump at all, not an empty one. The Location header goes out with each
  // case, though it is the 302 that would tempt a client to follow it.
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> dump;
  } cases[] = {
      {503, "server busy", "server busy"},
      {503, "", std::nullopt},
      {302, "moved", "moved"},
      {204, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    answerWith(c.status, c.body, {{"Location", "http://127.0.0.1/elsewhere"}});
    // The server's record grows across the cases, so the count is taken relative to this point.
    const size_t before = server.requests().size();
    EXPECT_EQ(exchange(), kResultFailed);
    EXPECT_EQ(Peer::errorDump(client()).error_code(), c.status);
    EXPECT_EQ(recordedDump(), c.dump);

    // The second exchange succeeds and delivers the stored error. The pending error code makes it
    // a POST, and success clears the code, so the next case starts without one.
    answerWith(200, std::string("\x03\x00", 2));
    ASSERT_EQ(exchange(), kResultOk);
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), before + 2);  // the redirect was not followed
    EXPECT_EQ(requests.back().method, "POST");
    StrUpyRequestPayload report;
    ASSERT_TRUE(report.ParseFromString(requests.back().body));
    EXPECT_EQ(report.error_dump().error_code(), c.status);
    EXPECT_EQ(report.error_dump().has_dump(), c.dump.has_value());
    EXPECT_FALSE(Peer::errorDump(client()).has_error_code());
  }
}

TEST_F(HttpTransportTest, RunningIntoTheRoundTimeEndsWithCurlError28) {
  // The answer is held far longer than the one-second round time set next, so the client's own
  // limit has to end the exchange.
  holdAnswers(10s);
  Peer::header(client()).set_round_time(1);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(exchange(), strupdate::kResultCurlBase + CURLE_OPERATION_TIMEDOUT);
  // Five seconds leaves slack above the one-second limit yet stays well below the ten-second hold.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // The curl code is written in hexadecimal: 28 is 1c.
  EXPECT_EQ(recordedDump(), "CurlErr 1c");
  // No HTTP status arrived, so the failure leaves a dump but no error code.
  EXPECT_FALSE(Peer::errorDump(client()).has_error_code());
}

TEST_F(HttpTransportTest, ANegativeRoundTimeDoesNotStopTheExchanges) {
  // libcurl refuses a negative time limit; the exchange must still reach the server.
  Peer::header(client()).set_round_time(-5);
  EXPECT_EQ(exchange(), strupdate::kResultOk);
}

TEST(TransferTimeLimit, RoundTimesLibcurlCannotTakeGiveTheInitialLimit) {
  // The limit is in seconds and libcurl counts milliseconds in a signed 32-bit range: 2147483 s
  // gives 2147483000, which is below 2147483647, while 2147484 s gives 2147484000, which is above
  // it. Values out of range fall back to 300.
  const std::pair<int32_t, int32_t> cases[] = {
      {1, 1},           {300, 300},       {2147483, 2147483}, {0, 300},  // would be no limit at all
      {-1, 300},        {2147484, 300},  // more milliseconds than libcurl takes
      {INT32_MAX, 300}, {INT32_MIN, 300},
  };
  for (const auto& [roundTime, limit] : cases) {
    SCOPED_TRACE(roundTime);
    EXPECT_EQ(strupdate::transferTimeLimit(roundTime), limit);
  }
}

TEST_F(HttpTransportTest, EveryRoundTimeStillReachesTheServerAndIsEchoed) {
  const int32_t roundTimes[] = {0, -1, 2147483, 2147484, INT32_MAX};
  for (const int32_t roundTime : roundTimes) {
    SCOPED_TRACE(roundTime);
    Peer::header(client()).set_round_time(roundTime);
    const size_t before = server.requests().size();
    ASSERT_EQ(exchange(), kResultOk);
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1);
    const std::optional<Frame> frame = frameOfUrl(requests.back().target);
    ASSERT_TRUE(frame.has_value());
    StrUpyRequestHeader sent;
    ASSERT_TRUE(sent.ParseFromString(frame->header));
    // The fallback limit applies to the transfer alone: the header still sends the round time as
    // it was set, and the client's own copy stays unchanged.
    EXPECT_EQ(sent.round_time(), roundTime);
    EXPECT_EQ(Peer::header(client()).round_time(), roundTime);
  }
}

TEST_F(HttpTransportTest, ABodyLargerThanTheReceiveBufferFailsTheExchange) {
  std::string body(300000, '\0');
  // Since 7 is odd, the low byte runs through 256 different values before it repeats, so a piece
  // joined on at another offset within that cycle would not match.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  answerWith(200, body);
  EXPECT_EQ(exchange(), kResultFailed);
  EXPECT_EQ(recordedDump(), "ResponseTooLarge");
  // Compares as much as was kept, so the test does not depend on the buffer's capacity.
  EXPECT_EQ(received(), body.substr(0, received().size()));  // a prefix, never spliced
  EXPECT_TRUE(Peer::receiveOverflow(client()));

  // The connection stays usable, and the next response starts afresh.
  answerWith(200, std::string("\x03\x00", 2));
  EXPECT_EQ(exchange(), kResultOk);
  EXPECT_EQ(received(), std::string("\x03\x00", 2));
  EXPECT_FALSE(Peer::receiveOverflow(client()));
}

TEST_F(HttpTransportTest, ViaValueIsKeptWithoutItsFirstByte) {
  answerWith(200, std::string("\x03\x00", 2), {{"Via", "1.1 gateway"}});
  ASSERT_EQ(exchange(), kResultOk);
  const strupdate::ByteBuffer& via = Peer::viaBuffer(client());
  // The value "1.1 gateway" loses its leading "1", and the line end that libcurl hands over with a
  // header line stays in the buffer.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(via.data.get()), via.used), ".1 gateway\r\n");
}

TEST_F(HttpTransportTest, ExchangesShareOneConnection) {
  ASSERT_EQ(exchange(), kResultOk);
  // A pending error code turns the next exchange into a POST. Its success clears the code, so the
  // third is a GET again.
  Peer::errorDump(client()).set_error_code(500);  // one POST among the GETs
  ASSERT_EQ(exchange(), kResultOk);
  ASSERT_EQ(exchange(), kResultOk);
  std::set<int> ports;
  std::vector<std::string> methods;
  for (const RecordedRequest& request : server.requests()) {
    ports.insert(request.remotePort);
    methods.push_back(request.method);
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"GET", "POST", "GET"}));
  // The remote port is the client's end of the connection; a new connection would normally show a
  // second port.
  EXPECT_EQ(ports.size(), 1u);
}

TEST_F(HttpTransportTest, TheHostHearsOfTheConnectionBeforeTheResponse) {
  holdAnswers(10s);
  Peer::connectionFailed(client()) = 1;
  // Starts as failed, so an OK at the end can only come from the exchange.
  int32_t result = kResultFailed;
  std::thread worker([&] { result = exchange(); });
  const bool told = StatusRecorder::instance().waitFor(0, 0, 5000);
  // Read before release(), so it shows the state while the response was still outstanding.
  const bool failedWhileHeld = Peer::connectionFailed(client()).load() != 0;
  server.release();
  // The join has to come before result is read, since the worker writes it.
  worker.join();
  EXPECT_TRUE(told);
  EXPECT_FALSE(failedWhileHeld);
  EXPECT_EQ(result, kResultOk);
  EXPECT_EQ(StatusRecorder::instance().size(), 1u);
}

TEST_F(HttpTransportTest, AHeaderTooLongToFrameIsNeverSent) {
  Peer::header(client()).set_ciid(std::string(300, 'c'));
  EXPECT_EQ(exchange(), kResultFailed);
  // The 300-character id makes the call fail while the request is still being built, so the server
  // sees nothing.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpTransportTest, ProxyReportNamesTheLocalAddress) {
  // An exchange runs first so that there has been a connection whose local address the report can
  // name.
  ASSERT_EQ(exchange(), kResultOk);
  *Peer::header(client()).mutable_qstat() = qstatOf(1, 0, strupdate::QSTAT_PROXY);
  Peer::buildRequestPayload(client());
  StrUpyRequestPayloadProxy report;
  ASSERT_TRUE(report.ParseFromString(Peer::requestBody(client())));
  EXPECT_EQ(report.local_ip(), kLoopback);
  EXPECT_EQ(report.proxy_type(), 0);
  EXPECT_FALSE(report.has_via());
}

TEST_F(HttpTransportTest, AnHttpProxyWithBasicAuthenticationGetsTheAbsoluteUrl) {
  std::filesystem::create_directory(folder.file("setup"));
  writeFileBytes(folder.file("setup/Proxy.ini"),
                 "[ProxySettings]\r\nProxyType=1\r\nAuthorization=1\r\nProxyName=127.0.0.1\r\n"
                 "Port=" +
                     std::to_string(server.port()) + "\r\nUserName=user\r\nUserPass=c2VjcmV0\r\n");
  // With a zero interval the next exchange reads the file just written instead of keeping the
  // settings it already has.
  Peer::proxy(client()).reloadIntervalMs = 0;
  answerWith(200, std::string("\x03\x00", 2), {{"Via", "1.1 proxy"}});
  ASSERT_EQ(exchange(), kResultOk);

  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The test server plays the proxy here: a client sends a proxy the full URL in the request line,
  // where a direct request has just the path.
  EXPECT_EQ(requests[0].target.rfind("http://127.0.0.1", 0), 0u) << requests[0].target;
  EXPECT_TRUE(frameOfUrl(requests[0].target).has_value());
  const auto authorization = requests[0].headers.find("Proxy-Authorization");
  ASSERT_NE(authorization, requests[0].headers.end());
  EXPECT_EQ(authorization->second, "Basic dXNlcjpzZWNyZXQ=");  // user:secret

  StrUpyRequestPayloadProxy report;
  Peer::fillProxyReport(client(), report);
  EXPECT_EQ(report.proxy_type(), 1);
  EXPECT_EQ(report.local_ip(), kLoopback);  // the proxy's address
  EXPECT_EQ(report.via(), ".1 proxy\r\n");
}

// The exchange's waits and its kept-socket check, with the session's descriptors numbered low
// and past what select can take (a host that holds more than 1,024 descriptors).
enum class Descriptors { kLow, kPastSelect };

// Also serves as the test name suffix, so the names must keep to letters, digits and underscores,
// as GoogleTest demands.
const char* nameOf(Descriptors descriptors) {
  return descriptors == Descriptors::kLow ? "LowDescriptors" : "DescriptorsPastSelect";
}

// GoogleTest finds this by its name and parameter type and uses it to print the parameter in
// messages.
void PrintTo(Descriptors descriptors, std::ostream* out) {
  *out << nameOf(descriptors);
}

// Runs the tests once with low descriptor numbers and once with the ballast held. The base class
// is built first, so the server's listening socket is numbered below the ballast, while the
// session is made in SetUp, after it. Waits go through env_, which counts them and can make one
// fail.
class TransportWaitTest : public HttpTransportTest,
                          public ::testing::WithParamInterface<Descriptors> {
 protected:
  // More than the 1,024 descriptors that select can take, so whatever is opened later gets a
  // higher number.
  static constexpr int kBallast = 1100;

  void SetUp() override {
    if (ballast_ && !ballast_->held()) GTEST_SKIP() << "the hard descriptor limit is too low";
    HttpTransportTest::SetUp();
    // Comes after the base SetUp, which makes the session and its transfer handles.
    Peer::transfer(client()).useEnv(&env_);
  }
  // The last exchange remembered its socket, past the ballast when there is one.
  void expectKeptSocket() {
    const platform::SocketHandle kept = Peer::transfer(client()).socket();
    EXPECT_NE(kept, platform::kNoSocket);
    if (ballast_) {
      EXPECT_GT(kept, kSelectDescriptorLimit);
    }
  }

  // Held before the session is made, so that its stop descriptor and sockets come after them.
  std::unique_ptr<DescriptorBallast> ballast_ = GetParam() == Descriptors::kPastSelect
                                                    ? std::make_unique<DescriptorBallast>(kBallast)
                                                    : nullptr;
  FaultInjectionEnv env_{platform::Env::defaultEnv()};
};

INSTANTIATE_TEST_SUITE_P(Transport, TransportWaitTest,
                         ::testing::Values(Descriptors::kLow, Descriptors::kPastSelect),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

TEST_P(TransportWaitTest, AStopEndsALongPollAtOnce) {
  holdAnswers(10s);
  // Starts as OK, so the failure expected below must come from the stopped exchange.
  int32_t result = kResultOk;
  std::thread worker([&] { result = exchange(); });
  // Once the server has the request, the client is waiting for the answer, and that is the wait
  // the stop has to interrupt.
  ASSERT_TRUE(server.waitForRequests(1, 5s));
  // The long-poll is left alone for a while: its waits must not spin meanwhile.
  std::this_thread::sleep_for(300ms);
  const auto stopped = std::chrono::steady_clock::now();
  client().requestStop();
  worker.join();
  const auto took = std::chrono::steady_clock::now() - stopped;
  std::printf("stop ended the exchange after %.3f ms\n",
              std::chrono::duration<double, std::milli>(took).count());
  EXPECT_EQ(result, kResultFailed);
  // The server would hold its answer for ten seconds, so a short time shows that the stop itself
  // woke the wait.
  EXPECT_LT(took, 100ms);
  // A stop is not an error to report, so no dump is left for the next request.
  EXPECT_FALSE(Peer::errorDump(client()).has_dump());
  // A loop that polled without blocking would run up far more waits than this during the 300 ms
  // pause.
  EXPECT_LT(env_.calls(EnvCall::kWaitForSockets), 20u);
}

// A handle that was a socket (a descriptor on POSIX) and is closed, so nothing has it any more.
platform::SocketHandle vanishedSocket() {
#if defined(_WIN32)
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ::closesocket(socket);
  return static_cast<platform::SocketHandle>(socket);
#else
  int ends[2];
  if (::pipe(ends) != 0) return platform::kNoSocket;
  ::close(ends[0]);
  ::close(ends[1]);
  // The number stays unused only until the process opens another descriptor, so the caller should
  // use it at once.
  return ends[0];
#endif
}

TEST_P(TransportWaitTest, AVanishedSocketFailsBeforeAnythingIsSent) {
  const platform::SocketHandle socket = vanishedSocket();
  ASSERT_NE(socket, platform::kNoSocket);
  // Plants the dead handle as the socket kept from an earlier exchange, which the next exchange
  // checks before it sends.
  Peer::transfer(client()).setSocket(socket);
  EXPECT_EQ(exchange(), kResultFailed);
  EXPECT_EQ(recordedDump(), "CheckCurSock");
  // The failed check also forgets the socket, which is why the second exchange below can connect
  // and succeed.
  EXPECT_EQ(Peer::transfer(client()).socket(), platform::kNoSocket);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(exchange(), kResultOk);
}

TEST_P(TransportWaitTest, TheNextExchangeFailsExactlyWhenTheKeptSocketIsGone) {
  struct Case {
    const char* name;
    bool closedAfterTheAnswer;
    int32_t next;
    std::optional<std::string> dump;
  } cases[] = {
      {"kept open", false, kResultOk, std::nullopt},
      {"closed by the server", true, kResultFailed, "CheckCurSock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An error left by the case before would make the first exchange here a report instead of a
    // plain request.
    Peer::errorDump(client()).Clear();
    std::vector<std::pair<std::string, std::string>> headers;
    // With this header the server closes the connection after its answer, so the socket the client
    // remembered is gone by the next exchange.
    if (c.closedAfterTheAnswer) headers.emplace_back("Connection", "close");
    answerWith(200, std::string("\x03\x00", 2), headers);
    ASSERT_EQ(exchange(), kResultOk);
    expectKeptSocket();
    answerWith(200, std::string("\x03\x00", 2));
    const size_t sent = server.requests().size();
    EXPECT_EQ(exchange(), c.next);
    EXPECT_EQ(recordedDump(), c.dump);
    // A failed check sends nothing, so the count grows only when the second exchange succeeds.
    EXPECT_EQ(server.requests().size(), c.next == kResultOk ? sent + 1 : sent);
    // After a vanished socket the next exchange connects afresh.
    if (c.next != kResultOk) {
      EXPECT_EQ(exchange(), kResultOk);
    }
  }
}

TEST_P(TransportWaitTest, AFailedWaitEndsTheExchangeWithNothingRecorded) {
  env_.failNext(EnvCall::kWaitForSockets, 0);
  holdAnswers(10s);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(exchange(), kResultFailed);
  // The answer is held for ten seconds, so ending sooner shows that the failed wait itself ended
  // the exchange.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(Peer::errorDump(client()).has_dump());
  EXPECT_FALSE(Peer::errorDump(client()).has_error_code());
  // Exactly one call: the exchange gives up on the first failed wait and does not try again.
  EXPECT_EQ(env_.calls(EnvCall::kWaitForSockets), 1u);
  server.release();
}

}  // namespace
}  // namespace mrv::test

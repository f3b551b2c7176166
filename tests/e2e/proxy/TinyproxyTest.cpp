// Exchanges through a real HTTP proxy (tinyproxy): the request form the library uses there, the
// connection details it reports, and Basic authentication with the credentials of Proxy.ini.
#include <zlib.h>

#include <thread>

#include "ProxyE2eTest.h"
#include "e2e/harness/StatusLog.h"
#include "e2e/support/ResponseFrames.h"

namespace mrv::test::e2e {
namespace {

constexpr char kProxyAddress[] = "127.0.0.2";
constexpr char kUser[] = "alice";
constexpr char kPassword[] = "s3cret-pw.1";

// The proxy's log is the only trace of a refused request.
std::vector<std::string> awaitProxyRequests(const TinyProxy& proxy, size_t count) {
  const Clock::time_point end = Clock::now() + kEventWait;
  std::vector<std::string> lines = proxy.updateRequestLines();
  while (lines.size() < count && Clock::now() < end) {
    std::this_thread::sleep_for(5ms);
    lines = proxy.updateRequestLines();
  }
  return lines;
}

std::string inflate(const std::string& compressed) {
  std::string out(64 * 1024, '\0');
  uLongf length = out.size();
  if (::uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                   reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) != Z_OK) {
    return std::string();
  }
  out.resize(length);
  return out;
}

// The library keeps a response's Via line only when the whole line fits its 65-byte buffer.
constexpr size_t kViaLineLimit = 65;

class ThroughTinyproxy : public ProxyE2eTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ThroughTinyproxy, RequestsGoThroughTheProxyWhichTheProxyReportNames) {
  const std::string& viaName = GetParam();
  TinyProxy* proxy = startProxy<TinyProxy>(TinyProxyOptions{kProxyAddress, viaName, "", ""});
  ASSERT_NE(proxy, nullptr);
  writeProxyIni(httpProxyIni(*proxy));
  startSession();
  const std::optional<RecordedRequest> first = awaitRequest(*server_, 0);
  ASSERT_TRUE(first);
  const std::optional<std::string> via = first->header("Via");
  ASSERT_TRUE(via) << "the request did not pass the proxy";
  EXPECT_NE(via->find(viaName), std::string::npos) << *via;
  // The proxy was asked for the absolute URL of the server, port included.
  const std::vector<std::string> lines = proxy->updateRequestLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "GET http://127.0.0.1:" + std::to_string(port_) + first->target + " HTTP/1.1");

  const std::optional<RecordedRequest> second = serveFrame(frames::proxy());
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->frame.headerParsed);
  EXPECT_EQ(second->frame.header.qstat().type(), kTypeProxy);
  const std::optional<StrUpyRequestPayloadProxy> report = proxyReport(*second);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->proxy_type(), kHttpProxy);
  EXPECT_EQ(report->local_ip(), reportedAddress(kProxyAddress));
  // tinyproxy puts the same Via value on the response. The library keeps that line from its
  // seventh byte on, CR LF included.
  const std::string line = "Via: " + *via + "\r\n";
  if (line.size() <= kViaLineLimit) {
    EXPECT_EQ(report->via(), line.substr(6));
  } else {
    EXPECT_FALSE(report->has_via()) << report->via();
  }
  EXPECT_EQ(proxy->updateRequestLines().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(ViaNames, ThroughTinyproxy,
                         ::testing::Values("tp-plain", std::string(40, 'v')),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param.size() < 10 ? "ViaLineFits" : "ViaLineTooLong";
                         });

struct BasicCase {
  const char* name;
  int authorization;
  const char* user;
  const char* password;
  int refusal;  // the status the proxy refuses the first request with; 0: it lets it pass
};

void PrintTo(const BasicCase& test, std::ostream* out) {
  *out << test.name;
}

class BasicAuthentication : public ProxyE2eTest, public ::testing::WithParamInterface<BasicCase> {};

// A refused exchange leaves its status and the proxy's page as the error report that the first
// request after better credentials brings to the server.
TEST_P(BasicAuthentication, OnlyTheRightCredentialsPass) {
  const BasicCase& test = GetParam();
  TinyProxy* proxy =
      startProxy<TinyProxy>(TinyProxyOptions{kProxyAddress, "tp-basic", kUser, kPassword});
  ASSERT_NE(proxy, nullptr);
  ProxyIni ini = httpProxyIni(*proxy);
  ini.authorization = test.authorization;
  ini.userName = test.user;
  ini.password = test.password;
  writeProxyIni(ini);
  startSession();
  if (test.refusal == 0) {
    const std::optional<RecordedRequest> first = awaitRequest(*server_, 0);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->hasHeader("Via"));
    return;
  }
  ASSERT_TRUE(StatusLog::instance().waitFor(0, 0, kEventWait)) << "no back-off after refusal";
  EXPECT_EQ(awaitProxyRequests(*proxy, 1).size(), 1u);
  EXPECT_EQ(server_->requestCount(), 0u);

  ini.authorization = kBasicAuthorization;
  ini.userName = kUser;
  ini.password = kPassword;
  writeProxyIni(ini);
  passReloadInterval();
  const std::optional<RecordedRequest> first = connectUntil(*server_, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->method, "POST");
  const std::optional<StrUpyRequestPayload> report = errorReport(*first);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->error_dump().error_code(), test.refusal);
  EXPECT_NE(inflate(report->error_dump().dump()).find("tinyproxy"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BasicAuthentication,
    ::testing::Values(BasicCase{"RightCredentials", kBasicAuthorization, kUser, kPassword, 0},
                      BasicCase{"NoAuthorization", 0, kUser, kPassword, 407},
                      // tinyproxy answers a wrong password with 401
                      BasicCase{"WrongPassword", kBasicAuthorization, kUser, "s3cret", 401}),
    [](const ::testing::TestParamInfo<BasicCase>& info) { return info.param.name; });

}  // namespace
}  // namespace mrv::test::e2e

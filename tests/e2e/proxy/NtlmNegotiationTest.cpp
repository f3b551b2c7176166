// NTLM proxy authentication: a proxy that demands NTLM gets libcurl's negotiation with the user
// of Proxy.ini. The proxy is a scripted server that answers 407 twice: the negotiate message
// with a challenge, the answer to it with a refusal; no request gets through.
#include "NtlmMessage.h"
#include "ProxyE2eTest.h"

namespace mrv::test::e2e {
namespace {

constexpr uint32_t kNegotiate = 1;
constexpr uint32_t kAuthenticate = 3;
constexpr int kProxyAuthenticationRequired = 407;

std::optional<NtlmMessage> ntlmOf(const RecordedRequest& request) {
  const std::optional<std::string> value = request.header("Proxy-Authorization");
  return value ? NtlmMessage::fromHeader(*value) : std::nullopt;
}

// The proxy is the test's own server, no Linux program.
class ThroughNtlmProxy : public ProxyE2eTest {
 protected:
  bool startsProxyPrograms() const override { return false; }
};

TEST_F(ThroughNtlmProxy, AuthorizationTwoNegotiatesNtlmWithTheConfiguredUser) {
  ServerOptions options;
  options.idleAnswerAfter = 30000ms;
  ScriptedServer proxy(options);
  ASSERT_TRUE(proxy.listening());
  proxy.queue(ScriptedResponse::httpStatus(kProxyAuthenticationRequired, "challenge")
                  .withHeader("Proxy-Authenticate", NtlmMessage::challengeHeader()));
  proxy.queue(ScriptedResponse::httpStatus(kProxyAuthenticationRequired, "refused")
                  .withHeader("Proxy-Authenticate", "NTLM"));
  ProxyIni ini;
  ini.proxyType = kHttpProxy;
  ini.authorization = kNtlmAuthorization;
  ini.proxyName = proxy.address();
  ini.port = proxy.port();
  ini.userName = "bob";
  ini.password = "pw";
  writeProxyIni(ini);
  startSession();

  const std::optional<RecordedRequest> first = awaitRequest(proxy, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->target.rfind("http://127.0.0.1:" + std::to_string(port_) + "/R/", 0), 0u)
      << first->target;
  const std::optional<NtlmMessage> negotiate = ntlmOf(*first);
  ASSERT_TRUE(negotiate) << "no NTLM message in the first request";
  EXPECT_EQ(negotiate->type(), kNegotiate);

  const std::optional<RecordedRequest> second = awaitRequest(proxy, 1);
  ASSERT_TRUE(second);
  const std::optional<NtlmMessage> authenticate = ntlmOf(*second);
  ASSERT_TRUE(authenticate) << "no answer to the challenge";
  EXPECT_EQ(authenticate->type(), kAuthenticate);
  EXPECT_EQ(authenticate->userName(), "bob");
  // NTLM authenticates a connection: the answer must come on the challenged one.
  EXPECT_EQ(second->clientPort, first->clientPort);
  EXPECT_EQ(server_->requestCount(), 0u);
}

}  // namespace
}  // namespace mrv::test::e2e

// Exchanges through a real SOCKS server (dante) that passes SOCKS version 4 only: ProxyType 3
// must give a SOCKS4 tunnel that carries the keep-alive conversation.
#include <curl/curl.h>

#include "ProxyE2eTest.h"
#include "e2e/support/ResponseFrames.h"

namespace mrv::test::e2e {
namespace {

constexpr char kProxyAddress[] = "127.0.0.3";

class ThroughDante : public ProxyE2eTest {
 protected:
  // One plain libcurl transfer to the server through `dante` with the given SOCKS version.
  CURLcode fetchThrough(const DanteProxy& dante, long proxyType) const {
    CURL* transfer = curl_easy_init();
    if (!transfer) return CURLE_FAILED_INIT;
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/probe";
    curl_easy_setopt(transfer, CURLOPT_URL, url.c_str());
    curl_easy_setopt(transfer, CURLOPT_PROXY, dante.address().c_str());
    curl_easy_setopt(transfer, CURLOPT_PROXYPORT, static_cast<long>(dante.port()));
    curl_easy_setopt(transfer, CURLOPT_PROXYTYPE, proxyType);
    curl_easy_setopt(transfer, CURLOPT_TIMEOUT, 5L);
    curl_easy_setopt(transfer, CURLOPT_NOSIGNAL, 1L);
    const CURLcode result = curl_easy_perform(transfer);
    curl_easy_cleanup(transfer);
    return result;
  }
};

// What makes the next case mean something: this dante refuses a SOCKS5 client.
TEST_F(ThroughDante, TheProxyPassesSocks4AndRefusesSocks5) {
  DanteProxy* dante = startProxy<DanteProxy>(kProxyAddress);
  ASSERT_NE(dante, nullptr);
  EXPECT_EQ(fetchThrough(*dante, CURLPROXY_SOCKS4), CURLE_OK);
  EXPECT_NE(fetchThrough(*dante, CURLPROXY_SOCKS5), CURLE_OK);
  EXPECT_EQ(dante->relayedConnections(), 1u);
}

TEST_F(ThroughDante, ProxyTypeThreeTalksSocks4OverOneRelayedConnection) {
  DanteProxy* dante = startProxy<DanteProxy>(kProxyAddress);
  ASSERT_NE(dante, nullptr);
  ProxyIni ini;
  ini.proxyType = kSocks4Proxy;
  ini.proxyName = dante->address();
  ini.port = dante->port();
  writeProxyIni(ini);
  startSession();
  const std::optional<RecordedRequest> first = awaitRequest(*server_, 0);
  ASSERT_TRUE(first);
  // A tunnel: the server gets the origin form and no proxy's header.
  EXPECT_EQ(first->target.rfind("/R/", 0), 0u) << first->target;
  EXPECT_FALSE(first->hasHeader("Via"));
  const std::optional<RecordedRequest> second = serveFrame(frames::proxy());
  ASSERT_TRUE(second);
  const std::optional<StrUpyRequestPayloadProxy> report = proxyReport(*second);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->proxy_type(), kSocks4Proxy);
  EXPECT_EQ(report->local_ip(), reportedAddress(kProxyAddress));
  EXPECT_FALSE(report->has_via());
  const std::optional<RecordedRequest> third = serveFrame(frames::none());
  ASSERT_TRUE(third);
  EXPECT_EQ(second->clientPort, first->clientPort);
  EXPECT_EQ(third->clientPort, first->clientPort);
  EXPECT_EQ(dante->relayedConnections(), 1u);
}

}  // namespace
}  // namespace mrv::test::e2e

// A change of Proxy.ini reaches a running session only once the reload interval has passed, and
// then rebuilds its HTTP handles: the next request goes the new way on a new connection.
#include "ProxyE2eTest.h"
#include "e2e/support/ResponseFrames.h"

namespace mrv::test::e2e {
namespace {

// The proxy that forwarded a request, by the name in its Via header; empty for a direct one.
std::string forwardedBy(const RecordedRequest& request) {
  const std::optional<std::string> via = request.header("Via");
  if (!via) return std::string();
  for (const char* name : {"tp-first", "tp-second"}) {
    if (via->find(name) != std::string::npos) return name;
  }
  return *via;
}

class ProxyReload : public ProxyE2eTest {};

TEST_F(ProxyReload, ChangesTakeEffectAfterTheIntervalAndRebuildTheConnection) {
  TinyProxy* first = startProxy<TinyProxy>(TinyProxyOptions{"127.0.0.2", "tp-first", "", ""});
  TinyProxy* second = startProxy<TinyProxy>(TinyProxyOptions{"127.0.0.4", "tp-second", "", ""});
  ASSERT_TRUE(first && second);
  writeProxyIni(httpProxyIni(*first));
  startSession();
  std::optional<RecordedRequest> request = awaitRequest(*server_, 0);
  ASSERT_TRUE(request);
  EXPECT_EQ(forwardedBy(*request), "tp-first");

  // Within the interval the file is not read again.
  writeProxyIni(httpProxyIni(*second));
  request = serveFrame(frames::none());
  ASSERT_TRUE(request);
  EXPECT_EQ(forwardedBy(*request), "tp-first");

  passReloadInterval();
  request = serveFrame(frames::none());
  ASSERT_TRUE(request);
  EXPECT_EQ(forwardedBy(*request), "tp-second");
  EXPECT_EQ(first->updateRequestLines().size(), 2u);
  EXPECT_EQ(second->updateRequestLines().size(), 1u);

  ProxyIni direct;
  writeProxyIni(direct);
  passReloadInterval();
  const std::optional<RecordedRequest> firstDirect = serveFrame(frames::none());
  ASSERT_TRUE(firstDirect);
  EXPECT_EQ(forwardedBy(*firstDirect), "");
  EXPECT_EQ(firstDirect->target.rfind("/R/", 0), 0u);
  EXPECT_EQ(second->updateRequestLines().size(), 1u);

  // A reload that finds the same values keeps the connection.
  passReloadInterval();
  request = serveFrame(frames::none());
  ASSERT_TRUE(request);
  EXPECT_EQ(forwardedBy(*request), "");
  EXPECT_EQ(request->clientPort, firstDirect->clientPort);

  // Any changed value rebuilds the handles, even one a direct connection does not use.
  direct.port = 9090;
  writeProxyIni(direct);
  passReloadInterval();
  request = serveFrame(frames::none());
  ASSERT_TRUE(request);
  EXPECT_EQ(forwardedBy(*request), "");
  EXPECT_NE(request->clientPort, firstDirect->clientPort);
}

// A Proxy.ini that disappears gives the defaults: a direct connection.
TEST_F(ProxyReload, ARemovedFileMeansDirect) {
  TinyProxy* proxy = startProxy<TinyProxy>(TinyProxyOptions{"127.0.0.2", "tp-first", "", ""});
  ASSERT_NE(proxy, nullptr);
  writeProxyIni(httpProxyIni(*proxy));
  startSession();
  std::optional<RecordedRequest> request = awaitRequest(*server_, 0);
  ASSERT_TRUE(request);
  EXPECT_EQ(forwardedBy(*request), "tp-first");
  ProxyIni::removeFrom(programFolder_.path());
  passReloadInterval();
  request = serveFrame(frames::none());
  ASSERT_TRUE(request);
  EXPECT_EQ(forwardedBy(*request), "");
  EXPECT_EQ(proxy->updateRequestLines().size(), 1u);
}

}  // namespace
}  // namespace mrv::test::e2e

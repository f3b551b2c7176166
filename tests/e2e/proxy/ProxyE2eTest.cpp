#include "ProxyE2eTest.h"

#include <arpa/inet.h>

#include "proxy/FakeTickCount.h"
#include "strupdate/WireFormat.h"

namespace mrv::test::e2e {

namespace {

// One past the library's reload interval of 10 s.
constexpr uint32_t kPastReloadIntervalMs = 10001;

}  // namespace

void ProxyE2eTest::SetUp() {
  passReloadInterval();
  E2eTest::SetUp();
}

void ProxyE2eTest::passReloadInterval() {
  FakeTickCount::advance(kPastReloadIntervalMs);
}

std::string ProxyE2eTest::newProxyFolder() {
  proxyFolders_.push_back(std::make_unique<TempFolder>());
  return proxyFolders_.back()->path();
}

ProxyIni ProxyE2eTest::httpProxyIni(const TinyProxy& proxy) {
  ProxyIni ini;
  ini.proxyType = kHttpProxy;
  ini.proxyName = proxy.address();
  ini.port = proxy.port();
  return ini;
}

std::optional<StrUpyRequestPayloadProxy> ProxyE2eTest::proxyReport(const RecordedRequest& request) {
  const std::string& bytes = request.body.empty() ? request.frame.payload : request.body;
  StrUpyRequestPayloadProxy report;
  if (bytes.empty() || !strupdate::parseMessage(report, bytes)) return std::nullopt;
  return report;
}

std::optional<StrUpyRequestPayload> ProxyE2eTest::errorReport(const RecordedRequest& request) {
  StrUpyRequestPayload report;
  if (request.body.empty() || !strupdate::parseMessage(report, request.body)) return std::nullopt;
  return report;
}

int32_t ProxyE2eTest::reportedAddress(const std::string& dotted) {
  in_addr address{};
  if (::inet_pton(AF_INET, dotted.c_str(), &address) != 1) return 0;
  // s_addr holds the octets in network order, which read as a little-endian number is the
  // order the library reports them in.
  const auto* octets = reinterpret_cast<const uint8_t*>(&address.s_addr);
  return static_cast<int32_t>(octets[0] | octets[1] << 8 | octets[2] << 16 |
                              static_cast<uint32_t>(octets[3]) << 24);
}

}  // namespace mrv::test::e2e

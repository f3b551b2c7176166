/*
 * Prepares the fixture for proxy tests and decodes what the library reports in its requests. The
 * tick moves before the base set-up runs, so that whatever starts there already sees the interval
 * as past. The report helpers give nullopt for a request without a readable message, which lets a
 * test assert on presence first.
 */
#include "ProxyE2eTest.h"

#include <cstdio>

#include "LinuxHost.h"
#include "proxy/FakeTickCount.h"
#include "strupdate/WireFormat.h"

namespace mrv::test::e2e {

namespace {

// One past the library's reload interval of 10 s.
constexpr uint32_t kPastReloadIntervalMs = 10001;

}  // namespace

void ProxyE2eTest::SetUp() {
  // GTEST_SKIP returns from this function, so the base set-up does not run for a skipped case.
  if (startsProxyPrograms() && !LinuxHost::available()) {
    GTEST_SKIP() << "tinyproxy and dante are Linux programs: on Windows this runs under wine only";
  }
  passReloadInterval();
  E2eTest::SetUp();
}

void ProxyE2eTest::passReloadInterval() {
  FakeTickCount::advance(kPastReloadIntervalMs);
}

std::string ProxyE2eTest::newProxyFolder() {
  // The folders are declared before the proxies in the class and so destroyed after them: a proxy
  // is stopped before its folder goes.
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

// The octets in network order read as a little-endian number.
int32_t ProxyE2eTest::reportedAddress(const std::string& dotted) {
  unsigned octets[4] = {};
  char rest = 0;
  if (std::sscanf(dotted.c_str(), "%u.%u.%u.%u%c", &octets[0], &octets[1], &octets[2], &octets[3],
                  &rest) != 4) {
    return 0;
  }
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    if (octets[i] > 255) return 0;
    value = value << 8 | octets[i];
  }
  return static_cast<int32_t>(value);
}

}  // namespace mrv::test::e2e

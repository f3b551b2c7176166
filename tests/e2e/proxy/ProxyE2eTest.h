// The fixture of the proxy tests: the end-to-end fixture (library, scripted server, folders)
// plus proxies the test starts itself, the product's Proxy.ini, and control over the tick count
// that paces the library's re-reading of that file (at most every 10 s, process-wide).
//
// The executable defines dep_osGetTickCount (tests/proxy/FakeTickCount.cpp); every case starts
// with the tick moved past the reload interval, so the first exchange reads Proxy.ini even when
// an earlier case of the same process has just read it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DanteProxy.h"
#include "ProxyIni.h"
#include "TinyProxy.h"
#include "e2e/harness/E2eTest.h"
#include "strupdate/strupdate.pb.h"

namespace mrv::test::e2e {

// Proxy.ini's ProxyType and Authorization values.
constexpr int kHttpProxy = 1;
constexpr int kSocks4Proxy = 3;
constexpr int kBasicAuthorization = 1;
constexpr int kNtlmAuthorization = 2;

class ProxyE2eTest : public E2eTest {
 protected:
  // Skips the case where the proxy programs cannot run (Windows without wine).
  void SetUp() override;
  // False for a fixture that starts no Linux proxy.
  virtual bool startsProxyPrograms() const { return true; }

  void writeProxyIni(const ProxyIni& ini) const { ini.writeTo(programFolder_.path()); }
  // The next exchange re-reads Proxy.ini: the tick jumps past the reload interval and stays.
  static void passReloadInterval();

  // A running proxy in a folder of its own, made from the arguments after the folder; null
  // after a reported failure. It lives until the fixture ends, after the library, so the worker
  // never loses it halfway.
  template <typename Proxy, typename... Arguments>
  Proxy* startProxy(Arguments&&... arguments) {
    auto proxy = std::make_unique<Proxy>(newProxyFolder(), std::forward<Arguments>(arguments)...);
    if (!proxy->start()) {
      ADD_FAILURE() << proxy->failure();
      return nullptr;
    }
    Proxy* started = proxy.get();
    proxies_.push_back(std::move(proxy));
    return started;
  }

  // Proxy.ini naming `proxy` as an HTTP proxy without authentication.
  static ProxyIni httpProxyIni(const TinyProxy& proxy);

  // The StrUpyRequestPayloadProxy a request carries (in its frame or as its body).
  static std::optional<StrUpyRequestPayloadProxy> proxyReport(const RecordedRequest& request);
  // The StrUpyRequestPayload a request carries as its body.
  static std::optional<StrUpyRequestPayload> errorReport(const RecordedRequest& request);
  // A dotted address as the library reports it: the first octet in the least significant byte.
  static int32_t reportedAddress(const std::string& dotted);

 private:
  std::string newProxyFolder();

  std::vector<std::unique_ptr<TempFolder>> proxyFolders_;
  std::vector<std::unique_ptr<ProxyDaemon>> proxies_;
};

}  // namespace mrv::test::e2e

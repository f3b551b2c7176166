// How HTTP exchanges reach the server: directly or through a proxy, with or without proxy
// authentication. Plain values; the transport turns them into the HTTP library's options.
#pragma once

#include <cstdint>
#include <string>

namespace mrv::http {

class ProxySettings {
 public:
  static constexpr int32_t kNoAuthorization = 0;
  static constexpr int32_t kBasicAuthorization = 1;  // any other non-zero value is NTLM
  static constexpr int32_t kDirect = 0;
  static constexpr int32_t kSocks4 = 3;  // any other non-zero value is an HTTP proxy
  static constexpr int32_t kDefaultPort = 8080;

  ProxySettings() = default;
  ProxySettings(const ProxySettings&) = default;
  ProxySettings(ProxySettings&&) noexcept = default;
  ProxySettings& operator=(const ProxySettings&) = default;
  ProxySettings& operator=(ProxySettings&&) noexcept = default;
  virtual ~ProxySettings();

  int32_t authorization = kNoAuthorization;
  int32_t proxyType = kDirect;
  int32_t port = kDefaultPort;
  std::string proxyName;  // UTF-8
  std::string userName;   // UTF-8
  std::string userPass;   // raw bytes
};

}  // namespace mrv::http

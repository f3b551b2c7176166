// A dante SOCKS server of the test's own that passes only SOCKS version 4 CONNECT requests within
// 127.0.0.0/8, so a SOCKS5 client is refused. Its log tells how many connections it relayed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ProxyDaemon.h"

namespace mrv::test::e2e {

class DanteProxy : public ProxyDaemon {
 public:
  // `folder` takes the configuration, the pid file and the log.
  DanteProxy(std::string folder, std::string address);

  // Connections it opened to a target on a client's behalf.
  size_t relayedConnections() const;

 protected:
  std::string configuration() const override;
  std::vector<std::string> command(const std::string& configurationFile) const override;
};

}  // namespace mrv::test::e2e

// A tinyproxy (HTTP proxy) of the test's own. Its log tells which requests went through it.
#pragma once

#include <string>
#include <vector>

#include "ProxyDaemon.h"

namespace mrv::test::e2e {

struct TinyProxyOptions {
  std::string address = "127.0.0.1";
  // The name in the Via header it adds to requests and responses, which tells proxies apart.
  std::string viaName = "tinyproxy-test";
  // With a user, only requests with these Basic credentials pass (407 without any). tinyproxy
  // takes letters, digits, '-', '.' and '_' only.
  std::string basicUser;
  std::string basicPassword;
};

class TinyProxy : public ProxyDaemon {
 public:
  // `folder` takes the configuration and the log.
  TinyProxy(std::string folder, TinyProxyOptions options);

  // The request lines it logged for update requests (those whose target holds "/R/"), in order.
  std::vector<std::string> updateRequestLines() const;

 protected:
  std::string configuration() const override;
  std::vector<std::string> command(const std::string& configurationFile) const override;

 private:
  TinyProxyOptions options_;
};

}  // namespace mrv::test::e2e

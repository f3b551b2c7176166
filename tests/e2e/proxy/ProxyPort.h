// Loopback ports for the proxies a test starts: a port that is free now, and a bounded wait until
// a freshly started proxy accepts connections on its port.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace mrv::test::e2e {

class ProxyPort {
 public:
  // A port no one listens on at `address` right now (bound to port 0, then closed); -1 when
  // even that fails. Another process may still take it before the caller binds it.
  static int free(const std::string& address);
  // Tries to connect until a connection is accepted (true), `timeout` passes, or `alive` says
  // that the program meant to listen has ended (both false).
  static bool waitUntilAccepting(const std::string& address, int port,
                                 std::chrono::milliseconds timeout,
                                 const std::function<bool()>& alive);
};

}  // namespace mrv::test::e2e

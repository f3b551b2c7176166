// A socket whose non-blocking connect to a loopback port nobody listens on is under way, so
// that a wait sees it fail. Closed on destruction. Test thread only.
#pragma once

#include "mrv/platform/SocketWait.h"

namespace mrv::test {

class RefusedConnection {
 public:
  RefusedConnection();
  ~RefusedConnection();
  RefusedConnection(const RefusedConnection&) = delete;
  RefusedConnection& operator=(const RefusedConnection&) = delete;

  // kNoSocket when the connect could not be started, or failed at once.
  platform::SocketHandle socket() const { return socket_; }

 private:
  platform::SocketHandle socket_ = platform::kNoSocket;
  bool winsockStarted_ = false;  // Windows
};

}  // namespace mrv::test

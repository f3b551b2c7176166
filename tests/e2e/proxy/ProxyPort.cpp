#include "ProxyPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace mrv::test::e2e {

namespace {

constexpr auto kRetryInterval = std::chrono::milliseconds(10);

bool socketAddress(const std::string& address, int port, sockaddr_in& out) {
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<uint16_t>(port));
  return ::inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}

// One attempt with a socket of its own; the connection is closed at once.
bool connects(const sockaddr_in& target) {
  const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
  if (descriptor < 0) return false;
  const bool connected =
      ::connect(descriptor, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
  ::close(descriptor);
  return connected;
}

}  // namespace

int ProxyPort::free(const std::string& address) {
  sockaddr_in bound{};
  if (!socketAddress(address, 0, bound)) return -1;
  const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
  if (descriptor < 0) return -1;
  socklen_t length = sizeof bound;
  int port = -1;
  if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) == 0 &&
      ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    port = ntohs(bound.sin_port);
  }
  ::close(descriptor);
  return port;
}

bool ProxyPort::waitUntilAccepting(const std::string& address, int port,
                                   std::chrono::milliseconds timeout,
                                   const std::function<bool()>& alive) {
  sockaddr_in target{};
  if (!socketAddress(address, port, target)) return false;
  const auto limit = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < limit) {
    if (connects(target)) return true;
    if (!alive()) return false;
    std::this_thread::sleep_for(kRetryInterval);
  }
  return false;
}

}  // namespace mrv::test::e2e

/*
 * Finds a free TCP port and waits for a server to accept connections, over Winsock or POSIX
 * sockets. The platform branches define the same few names, so the code after them is written
 * once. Both public functions make sure sockets are ready and parse the address before opening
 * anything, so a malformed address fails at once instead of using up the timeout.
 */
#include "ProxyPort.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <thread>

namespace mrv::test::e2e {

namespace {

constexpr auto kRetryInterval = std::chrono::milliseconds(10);

#if defined(_WIN32)
using Socket = SOCKET;
using AddressLength = int;
constexpr Socket kNoSocket = INVALID_SOCKET;

void closeSocket(Socket socket) {
  ::closesocket(socket);
}

// Winsock counts its users; this one stays for the process.
bool socketsReady() {
  // The static initializer runs once, even with several threads, and its result is kept, a failure
  // included.
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
#else
using Socket = int;
using AddressLength = socklen_t;
constexpr Socket kNoSocket = -1;

void closeSocket(Socket socket) {
  ::close(socket);
}

bool socketsReady() {
  return true;
}
#endif

// Takes dotted IPv4 only: inet_pton resolves no host names and returns 1 only on success.
bool socketAddress(const std::string& address, int port, sockaddr_in& out) {
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<uint16_t>(port));
  return ::inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}

// One attempt with a socket of its own; the connection is closed at once.
bool connects(const sockaddr_in& target) {
  const Socket socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket == kNoSocket) return false;
  const bool connected =
      ::connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
  closeSocket(socket);
  return connected;
}

}  // namespace

int ProxyPort::free(const std::string& address) {
  sockaddr_in bound{};
  if (!socketsReady() || !socketAddress(address, 0, bound)) return -1;
  const Socket socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket == kNoSocket) return -1;
  AddressLength length = sizeof bound;
  int port = -1;
  // Binding to port 0 lets the system choose, and getsockname then overwrites the 0 in bound with
  // the chosen port, in network byte order.
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) == 0 &&
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    port = ntohs(bound.sin_port);
  }
  closeSocket(socket);
  return port;
}

bool ProxyPort::waitUntilAccepting(const std::string& address, int port,
                                   std::chrono::milliseconds timeout,
                                   const std::function<bool()>& alive) {
  sockaddr_in target{};
  if (!socketsReady() || !socketAddress(address, port, target)) return false;
  const auto limit = std::chrono::steady_clock::now() + timeout;
  // The limit is checked between attempts only, so a slow connect can run past it, and a zero
  // timeout makes no attempt. The steady clock ignores changes of the system time.
  while (std::chrono::steady_clock::now() < limit) {
    if (connects(target)) return true;
    if (!alive()) return false;
    std::this_thread::sleep_for(kRetryInterval);
  }
  return false;
}

}  // namespace mrv::test::e2e

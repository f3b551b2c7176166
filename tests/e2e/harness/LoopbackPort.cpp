#include "LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace mrv::test::e2e {

namespace {

constexpr int kAttempts = 50;
const char* const kAddresses[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};

// Binds a listening-kind socket to address:port (0: any); the port bound, or 0. The socket is
// left open in *sock so the caller decides when to give the port back.
int bindTo(const char* address, int port, int* sock) {
  *sock = ::socket(AF_INET, SOCK_STREAM, 0);
  if (*sock < 0) return 0;
  int yes = 1;
  ::setsockopt(*sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address, &where.sin_addr);
  if (::bind(*sock, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) return 0;
  socklen_t size = sizeof where;
  if (::getsockname(*sock, reinterpret_cast<sockaddr*>(&where), &size) != 0) return 0;
  return ntohs(where.sin_port);
}

int choosePort() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::vector<int> sockets;
    int port = 0;
    bool free = true;
    for (const char* address : kAddresses) {
      int sock = -1;
      const int bound = bindTo(address, port, &sock);
      if (sock >= 0) sockets.push_back(sock);
      if (bound == 0) {
        free = false;
        break;
      }
      port = bound;
    }
    for (int sock : sockets) ::close(sock);
    if (free) return port;
  }
  return 0;
}

}  // namespace

int sharedLoopbackPort() {
  static const int port = choosePort();
  return port;
}

}  // namespace mrv::test::e2e

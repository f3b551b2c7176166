#include "LoopbackPort.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <vector>

namespace mrv::test::e2e {

namespace {

constexpr int kAttempts = 50;
const char* const kAddresses[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};

#if defined(_WIN32)
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
using AddressSize = int;

Socket openSocket() {
  return ::socket(AF_INET, SOCK_STREAM, 0);
}

// SO_REUSEADDR on Windows lets a socket share a port another socket has bound, so the probe
// would find taken ports free.
void allowReuse(Socket) {}

void closeSocket(Socket sock) {
  ::closesocket(sock);
}

// Winsock stays started for the process: the servers and the library use it all along.
bool startSockets() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
using AddressSize = socklen_t;

Socket openSocket() {
  return ::socket(AF_INET, SOCK_STREAM, 0);
}

void allowReuse(Socket sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void closeSocket(Socket sock) {
  ::close(sock);
}

bool startSockets() {
  return true;
}
#endif

// Binds a listening-kind socket to address:port (0: any); the port bound, or 0. The socket is
// left open in *sock so the caller decides when to give the port back.
int bindTo(const char* address, int port, Socket* sock) {
  *sock = openSocket();
  if (*sock == kNoSocket) return 0;
  allowReuse(*sock);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address, &where.sin_addr);
  if (::bind(*sock, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) return 0;
  AddressSize size = sizeof where;
  if (::getsockname(*sock, reinterpret_cast<sockaddr*>(&where), &size) != 0) return 0;
  return ntohs(where.sin_port);
}

int choosePort() {
  if (!startSockets()) return 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::vector<Socket> sockets;
    int port = 0;
    bool free = true;
    for (const char* address : kAddresses) {
      Socket sock = kNoSocket;
      const int bound = bindTo(address, port, &sock);
      if (sock != kNoSocket) sockets.push_back(sock);
      if (bound == 0) {
        free = false;
        break;
      }
      port = bound;
    }
    for (Socket sock : sockets) closeSocket(sock);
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

/*
 * Leaves a non-blocking TCP socket in the middle of connecting to a loopback port where nobody
 * listens, so that the refusal arrives later, as an event on the socket. The constructor gets a
 * port from freePort and starts the connect; if a step fails, it returns early and socket_ keeps
 * its initial value.
 */
#include "RefusedConnection.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace mrv::test {

namespace {

#ifdef _WIN32
using Socket = SOCKET;
using AddressLength = int;
constexpr Socket kInvalid = INVALID_SOCKET;

void closeSocket(Socket socket) {
  ::closesocket(socket);
}

bool setNonBlocking(Socket socket) {
  u_long on = 1;
  return ::ioctlsocket(socket, FIONBIO, &on) == 0;
}

bool connectUnderWay() {
  return ::WSAGetLastError() == WSAEWOULDBLOCK;
}
#else
using Socket = int;
using AddressLength = socklen_t;
constexpr Socket kInvalid = -1;

void closeSocket(Socket socket) {
  ::close(socket);
}

bool setNonBlocking(Socket socket) {
  return ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK) == 0;
}

// Must come straight after connect, before another call can change the error code.
bool connectUnderWay() {
  return errno == EINPROGRESS;
}
#endif

// A loopback port that was free a moment ago: bound, then let go.
bool freePort(sockaddr_in* address) {
  const Socket probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (probe == kInvalid) return false;
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname then writes the chosen port into address.
  address->sin_port = 0;
  AddressLength length = sizeof *address;
  const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(address), sizeof *address) == 0 &&
                     ::getsockname(probe, reinterpret_cast<sockaddr*>(address), &length) == 0;
  closeSocket(probe);
  return bound;
}

}  // namespace

RefusedConnection::RefusedConnection() {
#ifdef _WIN32
  // Winsock counts its users; WSACleanup gives this one back.
  WSADATA data{};
  winsockStarted_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  if (!winsockStarted_) return;
#endif
  sockaddr_in address{};
  if (!freePort(&address)) return;
  const Socket connecting = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (connecting == kInvalid) return;
  // Non-blocking mode comes first, or connect would itself wait for the refusal. A connect that
  // finishes at once, either way, is no use here and the socket is dropped.
  if (!setNonBlocking(connecting) ||
      ::connect(connecting, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
      !connectUnderWay()) {
    closeSocket(connecting);
    return;
  }
  socket_ = static_cast<platform::SocketHandle>(connecting);
}

RefusedConnection::~RefusedConnection() {
  // The socket is closed while Winsock is still started.
  if (socket_ != platform::kNoSocket) closeSocket(static_cast<Socket>(socket_));
#ifdef _WIN32
  if (winsockStarted_) ::WSACleanup();
#endif
}

}  // namespace mrv::test

// Before any other Windows header: it brings windows.h without the older winsock.h.
#include <winsock2.h>

#include "mrv/platform/WakeDescriptor.h"

namespace mrv::platform {

namespace {

// Windows has no eventfd: a UDP socket on the loopback address, connected to itself, becomes
// readable when it sends itself a datagram. A select waits on it as on any other socket.
SOCKET selfConnectedSocket() {
  SOCKET wake = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (wake == INVALID_SOCKET) return INVALID_SOCKET;
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int length = sizeof self;
  u_long nonBlocking = 1;
  if (::bind(wake, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
      ::getsockname(wake, reinterpret_cast<sockaddr*>(&self), &length) != 0 ||
      ::connect(wake, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
      ::ioctlsocket(wake, FIONBIO, &nonBlocking) != 0) {
    ::closesocket(wake);
    return INVALID_SOCKET;
  }
  return wake;
}

SOCKET asSocket(SocketHandle descriptor) {
  return static_cast<SOCKET>(descriptor);
}

}  // namespace

// Winsock counts its users: this one is given back by the destructor.
WakeDescriptor::WakeDescriptor() {
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  const SOCKET wake = selfConnectedSocket();
  if (wake == INVALID_SOCKET) {
    ::WSACleanup();
    return;
  }
  descriptor_ = static_cast<SocketHandle>(wake);
}

WakeDescriptor::~WakeDescriptor() {
  if (!valid()) return;
  ::closesocket(asSocket(descriptor_));
  ::WSACleanup();
}

void WakeDescriptor::signal() {
  if (!valid()) return;
  // A full receive buffer already reads as signalled, so a failed send loses nothing.
  const char one = 1;
  ::send(asSocket(descriptor_), &one, 1, 0);
}

void WakeDescriptor::clear() {
  if (!valid()) return;
  char sink[64];
  while (::recv(asSocket(descriptor_), sink, sizeof sink, 0) > 0) {
  }
}

}  // namespace mrv::platform

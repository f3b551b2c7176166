// Windows form: the ballast is open sockets, so the sockets opened next get handle values far
// past select's 1,024 (a Winsock handle's value fits 32 bits, also on x64).
#include <winsock2.h>

#include "support/DescriptorBallast.h"

namespace mrv::test {

namespace {

int openSocket() {
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, 0);
  return socket == INVALID_SOCKET ? -1 : static_cast<int>(socket);
}

void closeSocket(int socket) {
  ::closesocket(static_cast<SOCKET>(socket));
}

}  // namespace

DescriptorBallast::DescriptorBallast(int count) {
  WSADATA data;
  if (count <= 0 || WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  descriptors_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int socket = openSocket();
    if (socket < 0) break;
    descriptors_.push_back(socket);
  }
  if (descriptors_.size() == static_cast<size_t>(count)) return;
  for (const int socket : descriptors_) closeSocket(socket);
  descriptors_.clear();
  WSACleanup();
}

DescriptorBallast::~DescriptorBallast() {
  if (descriptors_.empty()) return;
  for (const int socket : descriptors_) closeSocket(socket);
  WSACleanup();
}

int DescriptorBallast::nextDescriptor() {
  const int probe = openSocket();
  if (probe >= 0) closeSocket(probe);
  return probe;
}

}  // namespace mrv::test

// The terms of Env's socket waits (waitForSockets, socketExists): a socket is named by a value
// wide enough for any system's socket (a Winsock SOCKET is pointer-sized), and a wait takes a
// list of sockets with what is wanted of each, so no socket value is too large for it. Plain
// values; no system header is needed to use them.
#pragma once

#include <cstdint>

namespace mrv::platform {

// A socket or descriptor as the system numbers it.
using SocketHandle = intptr_t;
// No socket (also what Winsock calls INVALID_SOCKET).
constexpr SocketHandle kNoSocket = -1;

// What a wait watches a socket for (SocketWatch::wanted) and what it found (SocketWatch::ready).
enum : uint32_t {
  kSocketReadable = 1,
  kSocketWritable = 2,
  // Found only, together with what was wanted: the socket has an error pending.
  kSocketFailed = 4,
};

// One socket of a wait. An entry that wants nothing, or names kNoSocket, is not watched.
struct SocketWatch {
  SocketHandle socket = kNoSocket;
  uint32_t wanted = 0;
  uint32_t ready = 0;
};

}  // namespace mrv::platform

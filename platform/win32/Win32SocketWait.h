// Socket waits for Win32Env, on Winsock's select. A Winsock fd_set is a counted array of
// SOCKET handles, not a bitmap indexed by descriptor number: the sets are made as large as the
// list, and no socket value is too large. Internal to the Windows backend; safe from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mrv/platform/SocketWait.h"

namespace mrv::platform::win32 {

// Env::waitForSockets.
int waitForSockets(SocketWatch* sockets, size_t count, uint32_t timeoutMilliseconds);
// Env::socketExists.
bool socketExists(SocketHandle socket);

}  // namespace mrv::platform::win32

// Socket waits for PosixEnv, on poll(2), which takes descriptors of any value (select(2) stops at
// FD_SETSIZE). Internal to the POSIX backend; safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mrv/platform/SocketWait.h"

namespace mrv::platform::posix {

// Env::waitForSockets.
int waitForSockets(SocketWatch* sockets, size_t count, uint32_t timeoutMilliseconds);
// Env::socketExists.
bool socketExists(SocketHandle socket);

}  // namespace mrv::platform::posix

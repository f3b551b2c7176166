#include "PosixSocketWait.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <new>
#include <vector>

#include "mrv/platform/Sync.h"

namespace mrv::platform::posix {

namespace {

using Clock = std::chrono::steady_clock;

bool isDescriptor(SocketHandle socket) {
  return socket >= 0 && socket <= INT_MAX;
}

short pollEvents(uint32_t wanted) {
  short events = 0;
  if (wanted & kSocketReadable) events |= POLLIN;
  if (wanted & kSocketWritable) events |= POLLOUT;
  return events;
}

// What select would have reported: a hang-up or an error shows on each side that was asked.
uint32_t readiness(short revents, uint32_t wanted) {
  uint32_t ready = 0;
  if (revents & POLLIN) ready |= kSocketReadable;
  if (revents & POLLOUT) ready |= kSocketWritable;
  if (revents & (POLLHUP | POLLERR)) ready |= wanted;
  if (revents & POLLERR) ready |= kSocketFailed;
  return ready;
}

// The milliseconds left to `deadline` as poll takes them (-1: no limit).
int remainingMs(bool forever, Clock::time_point deadline) {
  if (forever) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// poll until something is ready or the time is up; an interrupted poll goes on.
int pollUntil(std::vector<pollfd>& polled, uint32_t timeoutMilliseconds) {
  const bool forever = timeoutMilliseconds == kWaitForever;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  for (;;) {
    const int waitMs = remainingMs(forever, deadline);
    const int result = ::poll(polled.data(), polled.size(), waitMs);
    if (result < 0 && errno == EINTR) continue;
    // A poll cut short of a long wait (the clamp to INT_MAX) goes on too.
    if (result == 0 && (forever || Clock::now() < deadline)) continue;
    return result;
  }
}

}  // namespace

int waitForSockets(SocketWatch* sockets, size_t count, uint32_t timeoutMilliseconds) {
  if (count > 0 && !sockets) return -1;
  try {
    std::vector<pollfd> polled(count);
    for (size_t i = 0; i < count; ++i) {
      SocketWatch& watch = sockets[i];
      watch.ready = 0;
      const bool watched = watch.wanted != 0 && watch.socket != kNoSocket;
      // Nothing by that number can exist: the wait fails as it would for a closed one.
      if (watched && !isDescriptor(watch.socket)) return -1;
      polled[i] = {watched ? static_cast<int>(watch.socket) : -1, pollEvents(watch.wanted), 0};
    }
    const int result = pollUntil(polled, timeoutMilliseconds);
    if (result <= 0) return result;
    for (const pollfd& entry : polled) {
      if (entry.revents & POLLNVAL) return -1;
    }
    int ready = 0;
    for (size_t i = 0; i < count; ++i) {
      sockets[i].ready = readiness(polled[i].revents, sockets[i].wanted);
      if (sockets[i].ready != 0) ++ready;
    }
    return ready;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

bool socketExists(SocketHandle socket) {
  if (!isDescriptor(socket)) return false;
  return ::fcntl(static_cast<int>(socket), F_GETFD) != -1 || errno != EBADF;
}

}  // namespace mrv::platform::posix

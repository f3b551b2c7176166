#include "Win32SocketWait.h"

// Before any other Windows header: it brings windows.h without the older winsock.h.
#include <winsock2.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "mrv/platform/Sync.h"

namespace mrv::platform::win32 {

namespace {

using Clock = std::chrono::steady_clock;

SOCKET asSocket(SocketHandle socket) {
  return static_cast<SOCKET>(socket);
}

// An fd_set of any size: Winsock reads fd_count handles from the array that follows the count,
// so the set is one SOCKET-sized slot for the count and then the handles.
class SocketSet {
 public:
  explicit SocketSet(size_t capacity) : slots_(1 + capacity) {}

  void clear() { count_ = 0; }
  void add(SOCKET socket) { slots_[1 + count_++] = socket; }
  // The set as select takes it; null when it is empty.
  fd_set* prepare() {
    if (count_ == 0) return nullptr;
    std::memcpy(slots_.data(), &count_, sizeof count_);
    return reinterpret_cast<fd_set*>(slots_.data());
  }
  // After select, which keeps only the ready sockets in the sets it was given.
  void taken() {
    if (count_ != 0) std::memcpy(&count_, slots_.data(), sizeof count_);
  }
  bool contains(SOCKET socket) const {
    const auto first = slots_.begin() + 1;
    return std::find(first, first + count_, socket) != first + count_;
  }

 private:
  std::vector<SOCKET> slots_;
  u_int count_ = 0;
};

static_assert(offsetof(fd_set, fd_array) == sizeof(SOCKET) &&
                  sizeof(fd_set::fd_count) == sizeof(u_int),
              "SocketSet lays out the count and the handles as fd_set does");

class WatchedSets {
 public:
  WatchedSets(const SocketWatch* sockets, size_t count)
      : sockets_(sockets), count_(count), read_(count), write_(count), failed_(count) {}

  // Fills the sets from the list; false when nothing is watched.
  bool fill() {
    read_.clear();
    write_.clear();
    failed_.clear();
    bool any = false;
    for (size_t i = 0; i < count_; ++i) {
      const SocketWatch& watch = sockets_[i];
      if (watch.wanted == 0 || watch.socket == kNoSocket) continue;
      if (watch.wanted & kSocketReadable) read_.add(asSocket(watch.socket));
      if (watch.wanted & kSocketWritable) write_.add(asSocket(watch.socket));
      // Winsock reports a failed connect here, not among the writable sockets.
      failed_.add(asSocket(watch.socket));
      any = true;
    }
    return any;
  }

  int select(timeval* limit) {
    const int result = ::select(0, read_.prepare(), write_.prepare(), failed_.prepare(), limit);
    read_.taken();
    write_.taken();
    failed_.taken();
    return result;
  }

  uint32_t readiness(const SocketWatch& watch) const {
    if (watch.wanted == 0 || watch.socket == kNoSocket) return 0;
    const SOCKET socket = asSocket(watch.socket);
    uint32_t ready = 0;
    if (read_.contains(socket)) ready |= kSocketReadable;
    if (write_.contains(socket)) ready |= kSocketWritable;
    // The exception set also holds sockets with out-of-band data: only a pending error fails.
    if (failed_.contains(socket) && hasError(socket)) ready |= watch.wanted | kSocketFailed;
    return ready;
  }

 private:
  static bool hasError(SOCKET socket) {
    int error = 0;
    int length = sizeof error;
    return ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) !=
               0 ||
           error != 0;
  }

  const SocketWatch* sockets_;
  size_t count_;
  SocketSet read_;
  SocketSet write_;
  SocketSet failed_;
};

timeval toTimeval(DWORD milliseconds) {
  timeval limit{};
  limit.tv_sec = static_cast<long>(milliseconds / 1000);
  limit.tv_usec = static_cast<long>(milliseconds % 1000) * 1000;
  return limit;
}

// What is left of the wait, in whole milliseconds rounded up.
DWORD remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<decltype(left)>(left, 0, INFINITE - 1));
}

// select until something is ready or the time is up; a select that ends early goes on.
int selectUntil(WatchedSets& sets, uint32_t timeoutMilliseconds) {
  const bool forever = timeoutMilliseconds == kWaitForever;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  for (;;) {
    if (!sets.fill()) {
      // Winsock refuses a select on no socket; a wait on nothing waits out its time.
      ::Sleep(forever ? INFINITE : remainingMs(deadline));
      return 0;
    }
    timeval limit = toTimeval(forever ? 0 : remainingMs(deadline));
    const int result = sets.select(forever ? nullptr : &limit);
    if (result == 0 && !forever && Clock::now() < deadline) continue;
    return result == SOCKET_ERROR ? -1 : result;
  }
}

}  // namespace

int waitForSockets(SocketWatch* sockets, size_t count, uint32_t timeoutMilliseconds) {
  if (count > 0 && !sockets) return -1;
  try {
    for (size_t i = 0; i < count; ++i) sockets[i].ready = 0;
    WatchedSets sets(sockets, count);
    const int result = selectUntil(sets, timeoutMilliseconds);
    if (result <= 0) return result;
    int ready = 0;
    for (size_t i = 0; i < count; ++i) {
      sockets[i].ready = sets.readiness(sockets[i]);
      if (sockets[i].ready != 0) ++ready;
    }
    return ready;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

bool socketExists(SocketHandle socket) {
  if (socket == kNoSocket) return false;
  int type = 0;
  int length = sizeof type;
  if (::getsockopt(asSocket(socket), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type),
                   &length) == 0) {
    return true;
  }
  const int error = ::WSAGetLastError();
  // Without Winsock started no socket can exist.
  return error != WSAENOTSOCK && error != WSANOTINITIALISED;
}

}  // namespace mrv::platform::win32

// A name lookup that hangs, made in the test process: the test executable defines getaddrinfo,
// which the library's libcurl binds to before the C library's (on Windows, where libcurl is
// linked into mrvstrupdate.dll, the process's imports of ws2_32.dll's getaddrinfo are patched
// to it instead). Lookups of kStalledHost block
// until release() (at most kStallLimit), then give 127.0.0.1; every other name goes to the
// system's getaddrinfo. Only this resolver knows kStalledHost.
//
// Process-wide and thread-safe: the lookups run on libcurl's resolver threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

struct addrinfo;

namespace mrv::test::e2e {

constexpr char kStalledHost[] = "stalled.resolver.test";
constexpr auto kStallLimit = std::chrono::seconds(20);

class StalledResolver {
 public:
  static StalledResolver& instance();

  // Waits until `count` lookups of kStalledHost have begun (or returned); false on time-out.
  bool waitForLookups(size_t count, std::chrono::milliseconds timeout);
  // Lets every stalled lookup, and every later one, return at once.
  void release();
  // Waits until every lookup of kStalledHost that began has returned; false on time-out.
  bool waitForReturns(std::chrono::milliseconds timeout);

  // getaddrinfo for `node`.
  int lookup(const char* node, const char* service, const addrinfo* hints, addrinfo** result);

 private:
  StalledResolver() = default;

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t begun_ = 0;
  size_t returned_ = 0;
  bool released_ = false;
};

}  // namespace mrv::test::e2e

#include "StalledResolver.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <dlfcn.h>
#include <netdb.h>
#endif

#include <cstring>

#if defined(_WIN32)
#include "doubles/ReplacedDefinition.h"
#define MRV_LOOKUP_API WSAAPI
#else
#define MRV_LOOKUP_API
#endif

namespace {

using NameLookup = int(MRV_LOOKUP_API*)(const char*, const char*, const addrinfo*, addrinfo**);

#if defined(_WIN32)
// What the import tables of the process call instead of ws2_32.dll's getaddrinfo.
int WSAAPI stalledGetAddrInfo(const char* node, const char* service, const addrinfo* hints,
                              addrinfo** result) {
  return mrv::test::e2e::StalledResolver::instance().lookup(node, service, hints, result);
}

// ws2_32.dll's own; the first call sends the process's imports of it to the double.
NameLookup systemLookup() {
  static const NameLookup next =
      mrv::test::replacedDefinition("ws2_32.dll", "getaddrinfo", &stalledGetAddrInfo);
  return next;
}

// Modules loaded before the library are patched before main; the library when it is loaded
// (PinnedModule).
[[maybe_unused]] const bool redirectedAtStart = (systemLookup(), true);

constexpr int kNoLookup = EAI_FAIL;
#else
// The getaddrinfo this executable's own one stands in front of.
NameLookup systemLookup() {
  static const auto next = reinterpret_cast<NameLookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  return next;
}

constexpr int kNoLookup = EAI_SYSTEM;
#endif

}  // namespace

namespace mrv::test::e2e {

StalledResolver& StalledResolver::instance() {
  // Never destroyed: a lookup may still return while the process exits.
  static StalledResolver* const resolver = new StalledResolver;
  return *resolver;
}

bool StalledResolver::waitForLookups(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return begun_ >= count; });
}

void StalledResolver::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

bool StalledResolver::waitForReturns(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return returned_ == begun_; });
}

int StalledResolver::lookup(const char* node, const char* service, const addrinfo* hints,
                            addrinfo** result) {
  const NameLookup next = systemLookup();
  if (!next) return kNoLookup;
  if (!node || std::strcmp(node, kStalledHost) != 0) return next(node, service, hints, result);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ++begun_;
    changed_.notify_all();
    changed_.wait_for(lock, kStallLimit, [&] { return released_; });
  }
  const int found = next("127.0.0.1", service, hints, result);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++returned_;
  }
  changed_.notify_all();
  return found;
}

}  // namespace mrv::test::e2e

#if !defined(_WIN32)
// Exported by the test executable, so the library's libcurl finds it first.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  return mrv::test::e2e::StalledResolver::instance().lookup(node, service, hints, result);
}
#endif

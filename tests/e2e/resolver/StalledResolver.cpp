#include "StalledResolver.h"

#include <dlfcn.h>
#include <netdb.h>

#include <cstring>

namespace mrv::test::e2e {

namespace {

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

// The getaddrinfo this executable's own one stands in front of.
GetAddrInfo systemLookup() {
  static const auto next = reinterpret_cast<GetAddrInfo>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  return next;
}

}  // namespace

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
  const GetAddrInfo next = systemLookup();
  if (!next) return EAI_SYSTEM;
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

// Exported by the test executable, so the library's libcurl finds it first.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  return mrv::test::e2e::StalledResolver::instance().lookup(node, service, hints, result);
}

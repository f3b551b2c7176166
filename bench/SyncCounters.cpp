/*
 * Counts sync and rename calls by defining functions with the C library's names, so calls bound to
 * these definitions pass through here. Each one raises a shared counter and forwards its arguments
 * to the next definition of the same name. The counters only grow, so the calls in an interval are
 * the difference between two now() results.
 */
#include "SyncCounters.h"

// No C library header that declares the functions below: some declare them noexcept.
#include <dlfcn.h>

#include <atomic>

namespace mrv::bench {
namespace {

// Atomic because calls can come from several threads at once; constant initialisation makes them
// usable before main().
std::atomic<int64_t> syncCalls{0};
std::atomic<int64_t> renameCalls{0};

// The C library's own `name`, looked up once.
template <typename Function>
Function real(const char* name) {
  // RTLD_NEXT searches the objects after this one; an ordinary lookup could return the wrapper
  // itself and recurse without end.
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

SyncCounts SyncCounters::now() {
  return {syncCalls.load(), renameCalls.load()};
}

}  // namespace mrv::bench

using mrv::bench::real;
using mrv::bench::renameCalls;
using mrv::bench::syncCalls;

extern "C" {

int fsync(int fd) {
  // The static is set on the first call, and the language makes that safe between threads.
  static const auto next = real<int (*)(int)>("fsync");
  // Counts the call before its result is known, so failed syncs count too.
  ++syncCalls;
  return next(fd);
}

int fdatasync(int fd) {
  static const auto next = real<int (*)(int)>("fdatasync");
  ++syncCalls;
  return next(fd);
}

int syncfs(int fd) {
  static const auto next = real<int (*)(int)>("syncfs");
  ++syncCalls;
  return next(fd);
}

int sync_file_range(int fd, int64_t offset, int64_t count, unsigned int flags) {
  static const auto next = real<int (*)(int, int64_t, int64_t, unsigned int)>("sync_file_range");
  ++syncCalls;
  return next(fd, offset, count, flags);
}

int rename(const char* from, const char* to) {
  static const auto next = real<int (*)(const char*, const char*)>("rename");
  ++renameCalls;
  return next(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
  ++renameCalls;
  return next(fromFolder, from, toFolder, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  static const auto next =
      real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  ++renameCalls;
  return next(fromFolder, from, toFolder, to, flags);
}

}  // extern "C"

// What the bench reads about its own process: the monotonic clock, the CPU time of all its
// threads (getrusage(RUSAGE_SELF), user plus system), the heap in use (mallinfo2: bytes handed
// out by malloc and not freed, mmapped blocks included) and the resident size (VmRSS of
// /proc/self/status). Stateless; thread-safe.
#pragma once

#include <cstdint>

namespace mrv::bench {

struct UsageSample {
  int64_t wallNs = 0;
  int64_t cpuNs = 0;
  int64_t userNs = 0;
  int64_t systemNs = 0;
  int64_t heapBytes = 0;
  int64_t residentKiB = 0;
};

class ProcessUsage {
 public:
  static int64_t monotonicNs();
  // The clock first, then the CPU times, the heap (before anything here allocates), then the
  // resident size.
  static UsageSample sample();
  static int64_t heapBytes();
  // -1 when /proc/self/status has no VmRSS line.
  static int64_t residentKiB();
};

}  // namespace mrv::bench

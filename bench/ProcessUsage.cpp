/*
 * Reads the process's own clock, CPU, heap and memory figures and brings them to nanoseconds,
 * bytes and KiB. sample() takes them in a fixed order; the totals mean little alone, so a caller
 * subtracts two samples, as PulseRateProbe does.
 */
#include "ProcessUsage.h"

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstring>

namespace mrv::bench {
namespace {

int64_t nanoseconds(const timeval& value) {
  // Widened before multiplying, so the product is 64-bit: 2 s and 500000 us give 2500000000 ns.
  return static_cast<int64_t>(value.tv_sec) * 1000000000 +
         static_cast<int64_t>(value.tv_usec) * 1000;
}

}  // namespace

int64_t ProcessUsage::monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

UsageSample ProcessUsage::sample() {
  UsageSample sample;
  sample.wallNs = monotonicNs();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  sample.userNs = nanoseconds(usage.ru_utime);
  sample.systemNs = nanoseconds(usage.ru_stime);
  sample.cpuNs = sample.userNs + sample.systemNs;
  sample.heapBytes = heapBytes();
  sample.residentKiB = residentKiB();
  return sample;
}

int64_t ProcessUsage::heapBytes() {
  const struct mallinfo2 info = mallinfo2();
  // uordblks covers blocks inside malloc's arenas, hblkhd the blocks it mapped singly; without the
  // second, large blocks would be missed.
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

// Read after the heap figure; what it allocates is freed before it returns.
int64_t ProcessUsage::residentKiB() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long long value = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    // "VmRSS:   5120 kB" gives 5120. If no line matches, the loop runs out and -1 stays.
    if (std::strncmp(line, "VmRSS:", 6) == 0 && std::sscanf(line + 6, "%lld", &value) == 1) break;
  }
  std::fclose(status);
  return value;
}

}  // namespace mrv::bench

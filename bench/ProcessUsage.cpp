#include "ProcessUsage.h"

#include <sys/resource.h>
#include <time.h>

#include <fstream>
#include <string>

namespace mrv::bench {
namespace {

int64_t nanoseconds(const timeval& value) {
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
  sample.residentKiB = residentKiB();
  return sample;
}

int64_t ProcessUsage::residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

}  // namespace mrv::bench

// The figures of a run of exchanges between two marks (ExchangeMarks): exchanges a second, CPU
// time a exchange, the heap in use and the resident size at both ends. Shared by the library's and
// the baseline's exchange probes, so both are measured alike. Pure functions; thread-safe.
#pragma once

#include <cstdint>

#include "ProbeValues.h"
#include "ProcessUsage.h"

namespace mrv::bench {

class ExchangeWindow {
 public:
  // Adds exchanges, seconds, exchanges_per_second, cpu_us_per_exchange (user and system too),
  // heap_first_bytes, heap_last_bytes, heap_growth_bytes, resident_first_kib and
  // resident_last_kib to `values`.
  static void report(const UsageSample& first, const UsageSample& last, uint64_t exchanges,
                     ProbeValues& values);
};

}  // namespace mrv::bench

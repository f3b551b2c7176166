/*
 * Turns the difference between two usage samples into rates and costs per exchange.
 */
#include "ExchangeWindow.h"

namespace mrv::bench {

void ExchangeWindow::report(const UsageSample& first, const UsageSample& last, uint64_t exchanges,
                            ProbeValues& values) {
  // The count must not be zero and the samples must lie apart in time, or the divisions below
  // yield infinity or NaN.
  const double count = static_cast<double>(exchanges);
  const double seconds = static_cast<double>(last.wallNs - first.wallNs) / 1e9;
  values.set("exchanges", count);
  values.set("seconds", seconds);
  values.set("exchanges_per_second", count / seconds);
  // Nanoseconds to microseconds, then per exchange: 5,000,000,000 ns over 100,000 exchanges is
  // 5,000,000 us, or 50 us each.
  values.set("cpu_us_per_exchange", static_cast<double>(last.cpuNs - first.cpuNs) / 1e3 / count);
  values.set("user_us_per_exchange", static_cast<double>(last.userNs - first.userNs) / 1e3 / count);
  values.set("system_us_per_exchange",
             static_cast<double>(last.systemNs - first.systemNs) / 1e3 / count);
  values.set("heap_first_bytes", static_cast<double>(first.heapBytes));
  values.set("heap_last_bytes", static_cast<double>(last.heapBytes));
  values.set("heap_growth_bytes", static_cast<double>(last.heapBytes - first.heapBytes));
  values.set("resident_first_kib", static_cast<double>(first.residentKiB));
  values.set("resident_last_kib", static_cast<double>(last.residentKiB));
}

}  // namespace mrv::bench

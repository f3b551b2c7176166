/*
 * Keeps running totals under one mutex: a label not seen before starts at zero through the map's
 * operator[], and snapshot() copies all totals together so a reader sees one consistent moment.
 */
#include "server/ServiceCounters.h"

namespace mrv::server {

void ServiceCounters::request(const std::string& kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++counts_.requests[kind];
}

void ServiceCounters::response(const std::string& type, bool pulse) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++counts_.responses[type];
  if (pulse) ++counts_.pulsesDelivered;
}

void ServiceCounters::echo(bool passed) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++(passed ? counts_.echoPassed : counts_.echoFailed);
}

ServiceCounters::Snapshot ServiceCounters::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

}  // namespace mrv::server

// What the metrics endpoint counts: exchange requests by payload message, answers by type,
// pulses delivered and echo checks. Thread-safe (a lock of its own, never held while calling
// out).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace mrv::server {

class ServiceCounters {
 public:
  struct Snapshot {
    std::map<std::string, uint64_t> requests;   // by payload message ("none", "refused")
    std::map<std::string, uint64_t> responses;  // by type name ("QSTAT_NONE", "http_503")
    uint64_t pulsesDelivered = 0;
    uint64_t echoPassed = 0;
    uint64_t echoFailed = 0;
  };

  void request(const std::string& kind);
  void response(const std::string& type, bool pulse);
  void echo(bool passed);
  Snapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  Snapshot counts_;
};

}  // namespace mrv::server

// Feeds the pulse stream from the scenario's supplies: pulses given as bytes, the files of pulse
// folders (sorted by name; names starting with '.' are skipped, so a file written under such a
// name and renamed appears whole) and generated pulses. What is due at start is published by
// start(); a thread of its own then publishes timed generations and, every poll interval, the
// new files of the folders. Files are read only when they first appear, never per request.
//
// start() and stop() from one thread; the feeder thread only calls UpdateService::publish.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/ExchangeLog.h"
#include "server/Scenario.h"
#include "server/UpdateService.h"

namespace mrv::server {

class PulseFeeder {
 public:
  // `service` and `log` (may be null) must outlive the feeder. folderPoll 0: folders are read
  // at start only.
  PulseFeeder(UpdateService& service, std::vector<PulseSupply> supplies, Millis folderPoll,
              JsonLog* log);
  ~PulseFeeder();
  PulseFeeder(const PulseFeeder&) = delete;
  PulseFeeder& operator=(const PulseFeeder&) = delete;

  // False with `error` when a folder cannot be listed or a file cannot be read.
  bool start(std::string& error);
  void stop();

  // The generated pulse number `n` of `size` bytes: a readable line, then filler derived from n.
  static std::string generated(size_t n, size_t size);

 private:
  using Clock = std::chrono::steady_clock;
  struct Timed {
    PulseSupply supply;
    size_t published = 0;
    Clock::time_point next;
  };
  struct Folder {
    std::string path;
    std::string origin;
    std::set<std::string> seen;
  };

  bool publish(std::string bytes, const std::string& origin, std::string& error);
  bool supply(const PulseSupply& supply, std::string& error);
  bool scan(Folder& folder, std::string& error);
  void run();
  void publishDue(Clock::time_point now);
  Clock::time_point nextWake() const;

  UpdateService& service_;
  std::vector<PulseSupply> supplies_;
  const Millis folderPoll_;
  const ExchangeLog log_;
  std::vector<Timed> timed_;
  std::vector<Folder> folders_;
  size_t generatedCount_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace mrv::server

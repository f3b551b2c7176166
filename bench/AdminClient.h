// The reference server's admin interface (prefix /admin) as the probes use it, over one
// keep-alive libcurl connection: the request counters, publishing a pulse, ordering a step for
// every client. Not thread-safe: one thread per object.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace mrv::bench {

struct ServerCounts {
  int64_t requests = -1;  // exchange requests the server has received
  int64_t held = -1;      // requests it is holding now
};

class AdminClient {
 public:
  // Each call gives up after `timeoutSeconds`.
  explicit AdminClient(int port, long timeoutSeconds = 10);
  ~AdminClient();
  AdminClient(const AdminClient&) = delete;
  AdminClient& operator=(const AdminClient&) = delete;

  bool status(ServerCounts& counts);
  bool publish(const std::string& pulse);
  // A step in scenario syntax ("http 503"), for every known client.
  bool order(const std::string& step);
  // Asks for the counters about every `poll` until `done` holds for them; false on time-out or
  // when the server does not answer. `counts`: the last answer.
  template <typename Done>
  bool waitUntil(Done done, std::chrono::milliseconds timeout, ServerCounts& counts,
                 std::chrono::microseconds poll = std::chrono::microseconds(500));
  // Until the server has had `requests` requests and holds `held` of them.
  bool awaitHeld(int64_t requests, int64_t held, std::chrono::milliseconds timeout);

 private:
  bool call(bool post, const std::string& path, const std::string& body, std::string& answer);
  static int64_t numberOf(const std::string& json, const std::string& key);

  void* easy_;
  const long timeoutSeconds_;
  void* postHeaders_;
  const std::string base_;
};

template <typename Done>
bool AdminClient::waitUntil(Done done, std::chrono::milliseconds timeout, ServerCounts& counts,
                            std::chrono::microseconds poll) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (status(counts)) {
    if (done(counts)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(poll);
  }
  return false;
}

}  // namespace mrv::bench

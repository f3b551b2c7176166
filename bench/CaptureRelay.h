// A relay on a free port of 127.0.0.1 that passes every byte between a client and the server at
// `serverPort` and keeps a copy of both directions, so the bench learns exactly what the library
// sends and what it gets back. Connections are relayed one after the other, on one thread of the
// relay's own. Thread-safe.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace mrv::bench {

class CaptureRelay {
 public:
  explicit CaptureRelay(int serverPort) : serverPort_(serverPort) {}
  ~CaptureRelay();
  CaptureRelay(const CaptureRelay&) = delete;
  CaptureRelay& operator=(const CaptureRelay&) = delete;

  // Listens and starts relaying; false with `error`.
  bool start(std::string& error);
  int port() const { return port_; }
  void stop();
  // Copies of what went each way so far, all connections one after the other.
  std::string toServer() const;
  std::string toClient() const;

 private:
  void serve();
  void relay(int client);
  // Moves what `from` has to `to`, keeping a copy; false when `from` closed or failed.
  bool pass(int from, int to, std::string& copy);

  const int serverPort_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string toServer_;
  std::string toClient_;
};

}  // namespace mrv::bench

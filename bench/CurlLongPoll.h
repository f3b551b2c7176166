// One long-poll the way a bare libcurl client makes it, for the peers of the stop and connect
// probes: a multi handle and an easy handle made for it, the recorded request sent to
// 127.0.0.1:port, and curl_multi_poll in turns of at most a second until the answer is in or
// stop() is called. run() on one thread; stop() from any other.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "BaselineClient.h"

namespace mrv::bench {

class CurlLongPoll {
 public:
  CurlLongPoll(int port, const RecordedRequest& request);
  ~CurlLongPoll();
  CurlLongPoll(const CurlLongPoll&) = delete;
  CurlLongPoll& operator=(const CurlLongPoll&) = delete;

  // The answer's HTTP status; 0 when stopped or failed. The handles are released before it
  // returns, as a client that ends its worker does.
  long run();
  void stop();

 private:
  void release();

  void* multi_;
  void* easy_;
  void* headers_ = nullptr;
  std::string url_;
  std::atomic<bool> stopping_{false};
  std::mutex handles_;  // stop() against release()
};

}  // namespace mrv::bench

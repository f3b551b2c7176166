// A cpp-httplib server on 127.0.0.1 (a free port) that records every request it is sent and
// answers through the handler the test sets; by default with the empty response frame 3, 0.
// A handler may hold its answer until the test releases it; the destructor releases every held
// answer before the server stops. Thread-safe: requests are served on the server's threads.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mrv::test {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::string body;
  httplib::Headers headers;
  int remotePort = -1;
};

class LocalHttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  LocalHttpServer();
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int port() const { return port_; }
  void setHandler(Handler handler);
  // The requests received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // True once `count` requests have arrived within the time.
  bool waitForRequests(size_t count, std::chrono::milliseconds limit);

  // For handlers: blocks until release() or until `limit` has passed; true when released.
  bool holdUntilReleased(std::chrono::milliseconds limit);
  void release();

 private:
  void record(const httplib::Request& request);

  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedRequest> requests_;
  Handler handler_;
  bool released_ = false;
};

}  // namespace mrv::test

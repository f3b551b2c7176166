/*
 * Runs an HTTP server on a thread of its own and passes each GET or POST through one function,
 * which records the request and then calls the current handler. One mutex guards the recorded
 * requests, the handler and the release flag. One condition variable wakes both kinds of waiter,
 * so each wait checks its own condition again.
 */
#include "transport/LocalHttpServer.h"

namespace mrv::test {

namespace {

// The length is given because the second byte is zero, where a plain C string would end.
const std::string kEmptyFrame("\x03\x00", 2);

}  // namespace

LocalHttpServer::LocalHttpServer() {
  handler_ = [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kEmptyFrame, "application/octet-stream");
  };
  const auto serve = [this](const httplib::Request& request, httplib::Response& response) {
    record(request);
    Handler handler;
    {
      // The handler is copied under the lock but called without it: holdUntilReleased() locks the
      // same mutex and would deadlock otherwise.
      std::lock_guard<std::mutex> lock(mutex_);
      handler = handler_;
    }
    handler(request, response);
  };
  server_.Get(".*", serve);
  server_.Post(".*", serve);
  server_.set_keep_alive_max_count(100);
  // Binding comes before the thread starts, so port() is valid once the constructor returns.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() does nothing to a server that is not running yet, so wait until it runs.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_.is_running() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

LocalHttpServer::~LocalHttpServer() {
  // Held handlers must wake first, or ending the server would wait out their limits.
  release();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void LocalHttpServer::setHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> LocalHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool LocalHttpServer::waitForRequests(size_t count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

bool LocalHttpServer::holdUntilReleased(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return released_; });
}

void LocalHttpServer::release() {
  std::lock_guard<std::mutex> lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

void LocalHttpServer::record(const httplib::Request& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(
      {request.method, request.target, request.body, request.headers, request.remote_port});
  changed_.notify_all();
}

}  // namespace mrv::test

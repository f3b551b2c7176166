// One listening address of the server, on cpp-httplib: a pool of threads (each held long-poll
// keeps one busy, so the pool must be as large as the clients expected at once), keep-alive
// that never ends a client's connection on its own (the client takes a closed connection for a
// failed exchange and backs off), TCP_NODELAY, and a listen backlog wide enough for bursts of
// connections. GET and POST go to the UpdateService, paths under the admin prefix to the
// AdminApi; whatever cpp-httplib refuses itself gets a text body saying why.
//
// Thread-safe after start(). stop() waits for the requests in flight: stop the service first,
// so held requests end at once. A connection its client keeps open without sending may hold the
// stop up to the keep-alive time.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "server/AdminApi.h"
#include "server/UpdateService.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace mrv::server {

// Longer than any pause a client makes between two requests on one connection (its own round
// time bounds its wait for an answer), short enough that the connections of clients that
// vanished without a word end.
constexpr int kDefaultKeepAliveSeconds = 600;

struct FrontEndSettings {
  size_t threads = 256;
  int keepAliveSeconds = kDefaultKeepAliveSeconds;
  std::string adminPrefix = "/admin";  // empty: no admin interface
};

class HttpFrontEnd {
 public:
  // `service` and `admin` (may be null) must outlive the object.
  HttpFrontEnd(UpdateService& service, const AdminApi* admin, FrontEndSettings settings);
  ~HttpFrontEnd();
  HttpFrontEnd(const HttpFrontEnd&) = delete;
  HttpFrontEnd& operator=(const HttpFrontEnd&) = delete;

  // Port 0: any free port. False with `error` when the address cannot be bound.
  bool bind(const std::string& address, int port, std::string& error);
  int port() const { return port_; }
  const std::string& address() const { return address_; }
  // Serves on a thread of its own until stop().
  void start();
  void stop();

 private:
  class Listener;

  void configure();
  void serve(const httplib::Request& request, httplib::Response& response) const;
  void serveAdmin(const httplib::Request& request, httplib::Response& response) const;

  UpdateService& service_;
  const AdminApi* admin_;
  const FrontEndSettings settings_;
  std::unique_ptr<Listener> listener_;
  std::thread thread_;
  std::atomic<bool> served_{false};
  std::string address_;
  int port_ = 0;
};

}  // namespace mrv::server

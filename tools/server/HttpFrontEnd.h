// One listening address of the server, on libmicrohttpd in its epoll mode: `threads` event
// threads serve every connection, and a held long-poll holds no thread, only its
// connection (suspended until the UpdateService hands over its answer). Keep-alive never ends a
// client's connection on its own (the client takes a closed connection for a failed exchange and
// backs off), and the listen backlog is wide enough for bursts of connections. GET and POST go
// to the UpdateService, paths under the admin prefix (any method) to the AdminApi; other
// methods, a POST without Content-Length and an oversized body get a text body saying why.
//
// Thread-safe after start(). Stop the service before stop(), so that no request is held; stop()
// then closes every connection at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "server/AdminApi.h"
#include "server/UpdateService.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace mrv::server {

// Longer than any pause a client makes between two requests on one connection (its own round
// time bounds its wait for an answer), short enough that the connections of clients that
// vanished without a word end.
constexpr int kDefaultKeepAliveSeconds = 600;

// Event threads per address: a few, so that a fan-out to thousands of held clients is written
// out in parallel, never more than the processors.
size_t defaultFrontEndThreads();

struct FrontEndSettings {
  size_t threads = defaultFrontEndThreads();  // per address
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
  // Serves on threads of its own until stop(). False with `error` when they cannot start.
  bool start(std::string& error);
  void stop();

 private:
  struct Call;
  struct Callbacks;  // libmicrohttpd's entry points

  void dispatch(MHD_Connection* connection, const std::string& path, const std::string& method,
                const std::shared_ptr<Call>& call);
  std::optional<HttpReply> refusal(MHD_Connection* connection, const std::string& method,
                                   const Call& call, bool admin) const;
  bool isAdmin(const std::string& path) const;
  HttpReply serveAdmin(MHD_Connection* connection, const std::string& path,
                       const std::string& method, const std::string& body) const;

  UpdateService& service_;
  const AdminApi* admin_;
  const FrontEndSettings settings_;
  MHD_Daemon* daemon_ = nullptr;
  int listenFd_ = -1;
  std::string address_;
  int port_ = 0;
};

}  // namespace mrv::server

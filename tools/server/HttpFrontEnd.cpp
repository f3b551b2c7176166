#include "server/HttpFrontEnd.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <httplib.h>

namespace mrv::server {
namespace {

constexpr int kBacklog = 4096;
constexpr time_t kIoTimeoutSeconds = 5;
constexpr size_t kBodyLimit = 1 << 20;
// Requests on one connection before cpp-httplib closes it: more than a client sends in days at
// the fastest, so in effect no limit.
constexpr size_t kKeepAliveRequests = 1000000000;

void reply(httplib::Response& response, const HttpReply& answer) {
  response.status = answer.status;
  response.set_content(answer.body, answer.contentType.c_str());
}

// SO_REUSEADDR only: SO_REUSEPORT, cpp-httplib's default, would let two servers share a port
// without a word.
void reuseAddress(socket_t sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace

class HttpFrontEnd::Listener : public httplib::Server {
 public:
  // cpp-httplib listens with a backlog of 5; listen() again on the bound socket widens it.
  void widenBacklog() { ::listen(svr_sock_, kBacklog); }
  // For a socket bound but never served: cpp-httplib closes only the socket it listens on.
  void closeUnserved() {
    const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) ::close(sock);
  }
};

HttpFrontEnd::HttpFrontEnd(UpdateService& service, const AdminApi* admin, FrontEndSettings settings)
    : service_(service),
      admin_(admin),
      settings_(std::move(settings)),
      listener_(std::make_unique<Listener>()) {
  configure();
}

HttpFrontEnd::~HttpFrontEnd() {
  stop();
}

void HttpFrontEnd::configure() {
  const size_t threads = settings_.threads;
  listener_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  listener_->set_socket_options(reuseAddress);
  listener_->set_tcp_nodelay(true);
  listener_->set_keep_alive_max_count(kKeepAliveRequests);
  listener_->set_keep_alive_timeout(settings_.keepAliveSeconds);
  listener_->set_read_timeout(kIoTimeoutSeconds, 0);
  listener_->set_write_timeout(kIoTimeoutSeconds, 0);
  listener_->set_payload_max_length(kBodyLimit);
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response);
  };
  listener_->Get(".*", handler);
  listener_->Post(".*", handler);
  using Outcome = httplib::Server::HandlerResponse;
  const httplib::Server::HandlerWithResponse explain = [](const httplib::Request& request,
                                                          httplib::Response& response) {
    if (!response.body.empty()) return Outcome::Unhandled;
    response.set_content(request.method + " " + request.path +
                             ": refused by the HTTP layer with status " +
                             std::to_string(response.status) +
                             " (requests are GET or POST, a POST with a Content-Length)\n",
                         "text/plain");
    return Outcome::Handled;
  };
  listener_->set_error_handler(explain);
  listener_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr thrown) {
        std::string what = "unknown exception";
        try {
          std::rethrow_exception(thrown);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        response.status = 500;
        response.set_content("internal error: " + what + "\n", "text/plain");
      });
}

bool HttpFrontEnd::bind(const std::string& address, int port, std::string& error) {
  errno = 0;
  const int bound = port == 0 ? listener_->bind_to_any_port(address)
                              : (listener_->bind_to_port(address, port) ? port : -1);
  if (bound <= 0) {
    error = "cannot listen on " + address + ":" + std::to_string(port) +
            (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
  }
  listener_->widenBacklog();
  address_ = address;
  port_ = bound;
  return true;
}

void HttpFrontEnd::start() {
  thread_ = std::thread([this] {
    listener_->listen_after_bind();
    served_ = true;
  });
  // stop() is a no-op until cpp-httplib says it runs; wait for that (a few microseconds).
  while (!listener_->is_running() && !served_) std::this_thread::yield();
}

void HttpFrontEnd::stop() {
  if (!thread_.joinable()) return listener_->closeUnserved();
  listener_->stop();
  thread_.join();
}

void HttpFrontEnd::serve(const httplib::Request& request, httplib::Response& response) const {
  const std::string& prefix = settings_.adminPrefix;
  if (admin_ != nullptr && !prefix.empty() && request.path.size() > prefix.size() &&
      request.path.compare(0, prefix.size(), prefix) == 0 && request.path[prefix.size()] == '/') {
    return serveAdmin(request, response);
  }
  ExchangeRequest exchange;
  exchange.method = request.method;
  exchange.target = request.path;
  exchange.body = request.body;
  exchange.peer = request.remote_addr + ":" + std::to_string(request.remote_port);
  exchange.server = request.local_addr + ":" + std::to_string(request.local_port);
  reply(response, service_.handle(exchange));
}

void HttpFrontEnd::serveAdmin(const httplib::Request& request, httplib::Response& response) const {
  AdminRequest admin;
  admin.method = request.method;
  admin.path = request.path.substr(settings_.adminPrefix.size());
  for (const auto& [name, value] : request.params) admin.params.emplace(name, value);
  admin.body = request.body;
  reply(response, admin_->handle(admin));
}

}  // namespace mrv::server

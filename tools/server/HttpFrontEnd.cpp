/*
 * Serves HTTP with libmicrohttpd on a socket it opens itself: bind() first, then start(), and
 * stop() at the end. The library calls Callbacks::answer several times per request: once for the
 * headers, once for each piece of the body, then to get the answer. dispatch() settles refusals
 * and admin requests on the spot and passes the rest to UpdateService, whose answer may come later
 * and from another thread. Until then the connection is suspended; the Call, shared by both sides,
 * carries the answer across under its mutex.
 */
#include "server/HttpFrontEnd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "server/JsonLine.h"

namespace mrv::server {
namespace {

constexpr int kBacklog = 4096;
constexpr size_t kBodyLimit = 1 << 20;
// Far above any fleet a test machine runs; the descriptor limit is the real bound.
constexpr unsigned kConnectionLimit = 1 << 20;

std::string addressText(const sockaddr* address) {
  char host[INET6_ADDRSTRLEN] = "?";
  if (address == nullptr) return "?";
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    // The brackets keep the colons of an IPv6 address apart from the port, as in [::1]:8080.
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6->sin6_port));
  }
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
  ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(v4->sin_port));
}

int boundPort(int fd) {
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  // Asked of the socket because port 0 lets the system choose one; the result is the port really
  // in use.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) return -1;
  const auto* address = reinterpret_cast<const sockaddr*>(&bound);
  return address->sa_family == AF_INET6
             ? ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port)
             : ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
}

// SO_REUSEADDR only: SO_REUSEPORT would let two servers share a port without a word.
int listenOn(const addrinfo& where, std::string& reason) {
  const int fd = ::socket(where.ai_family, where.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          where.ai_protocol);
  if (fd < 0) {
    reason = std::strerror(errno);
    return -1;
  }
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(fd, where.ai_addr, where.ai_addrlen) != 0 || ::listen(fd, kBacklog) != 0) {
    // The reason is read before close(), which may change errno.
    reason = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

const char* header(MHD_Connection* connection, const char* name) {
  return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

HttpReply textReply(int status, const std::string& text) {
  HttpReply reply;
  reply.status = status;
  reply.contentType = "text/plain";
  reply.body = text + "\n";
  return reply;
}

HttpReply jsonError(int status, const std::string& text) {
  HttpReply reply;
  reply.status = status;
  reply.contentType = "application/json";
  reply.body = JsonLine().text("error", text).finish() + "\n";
  return reply;
}

MHD_Result queue(MHD_Connection* connection, HttpReply& reply) {
  // The library sends from this buffer after the function has returned, so the body moves to the
  // heap and the free callback deletes it with the response. If no response was made, the callback
  // never runs and the body is deleted below.
  auto* body = new std::string(std::move(reply.body));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      body->size(), body->data(), [](void* owned) { delete static_cast<std::string*>(owned); },
      body);
  if (response == nullptr) {
    delete body;
    return MHD_NO;
  }
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
  if (!reply.allow.empty()) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, reply.allow.c_str());
  }
  const MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
  // Gives up this function's reference; a queued response is kept by the connection until it has
  // been sent.
  MHD_destroy_response(response);
  return queued;
}

}  // namespace

size_t defaultFrontEndThreads() {
  constexpr size_t kMost = 4;
  const size_t processors = std::thread::hardware_concurrency();
  // hardware_concurrency() may return 0 when the count is unknown: 0 gives 1 thread, 2 gives 2 and
  // 16 gives 4.
  return std::clamp<size_t>(processors, 1, kMost);
}

// One request on a connection: its body, and its answer once the service has handed it over.
struct HttpFrontEnd::Call {
  std::string body;
  bool tooLarge = false;
  bool dispatched = false;
  std::mutex mutex;  // guards what follows: the answer may come from any thread
  // Tells the service's callback whether there is a connection to resume or answer() has yet to
  // look for the reply.
  bool suspended = false;
  std::optional<HttpReply> reply;
};

struct HttpFrontEnd::Callbacks {
  using CallPtr = std::shared_ptr<Call>;

  static MHD_Result answer(void* self, MHD_Connection* connection, const char* url,
                           const char* method, const char*, const char* upload, size_t* uploadSize,
                           void** state) {
    // The first call for a request comes before its body. It just sets up the state; returning
    // without a queued response lets the library read on.
    if (*state == nullptr) {
      *state = new CallPtr(std::make_shared<Call>());
      return MHD_YES;
    }
    const CallPtr& call = *static_cast<CallPtr*>(*state);
    if (*uploadSize != 0) {
      // Each piece is taken whole, and setting the size to 0 afterwards reports that to the
      // library.
      take(*call, upload, *uploadSize);
      *uploadSize = 0;
      return MHD_YES;
    }
    // A resumed connection comes through here again, and the request must not reach the service
    // twice.
    if (!call->dispatched) {
      call->dispatched = true;
      static_cast<HttpFrontEnd*>(self)->dispatch(connection, url, method, call);
    }
    // The lock covers both the test for a reply and the suspension. Without it an answer could
    // arrive between the two, find `suspended` false and resume nothing, and the connection would
    // wait for good.
    std::unique_lock<std::mutex> lock(call->mutex);
    if (!call->reply) {
      // Held: the connection waits, without a thread, until the answer resumes it.
      call->suspended = true;
      // Done while the lock is held, so the callback's resume cannot come before the suspension.
      MHD_suspend_connection(connection);
      return MHD_YES;
    }
    HttpReply reply = std::move(*call->reply);
    lock.unlock();
    return queue(connection, reply);
  }

  static void take(Call& call, const char* data, size_t size) {
    // Once over the limit the rest is read and dropped, so that refusal() can answer 413 after the
    // upload. A body of exactly 1048576 bytes still passes.
    if (call.tooLarge) return;
    if (call.body.size() + size > kBodyLimit) {
      call.tooLarge = true;
      call.body.clear();
      return;
    }
    call.body.append(data, size);
  }

  static void completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    // Drops the connection's share; the Call itself lives on while the service's callback still
    // holds one.
    delete static_cast<CallPtr*>(*state);
    *state = nullptr;
  }

  static MHD_Result parameter(void* target, MHD_ValueKind, const char* name, const char* value) {
    // The first of several values for one name is kept, and a name without a value gets an empty
    // string.
    static_cast<std::map<std::string, std::string>*>(target)->emplace(name, value ? value : "");
    return MHD_YES;
  }
};

HttpFrontEnd::HttpFrontEnd(UpdateService& service, const AdminApi* admin, FrontEndSettings settings)
    : service_(service), admin_(admin), settings_(std::move(settings)) {}

HttpFrontEnd::~HttpFrontEnd() {
  stop();
}

bool HttpFrontEnd::bind(const std::string& address, int port, std::string& error) {
  const std::string where = address + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const int lookup = ::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (lookup != 0) {
    error = "cannot listen on " + where + ": " + ::gai_strerror(lookup);
    return false;
  }
  std::string reason = "no address";
  // A name can resolve to several addresses, such as IPv6 and IPv4. The first that can be listened
  // on is used; if none can, the error gives the reason of the last one tried.
  for (const addrinfo* candidate = found; candidate && listenFd_ < 0;
       candidate = candidate->ai_next) {
    listenFd_ = listenOn(*candidate, reason);
  }
  ::freeaddrinfo(found);
  if (listenFd_ < 0) {
    error = "cannot listen on " + where + ": " + reason;
    return false;
  }
  address_ = address;
  port_ = boundPort(listenFd_);
  return true;
}

bool HttpFrontEnd::start(std::string& error) {
  // Without MHD_ALLOW_SUSPEND_RESUME the connections of held requests could not be suspended.
  const unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_TURBO;
  std::vector<MHD_OptionItem> options = {
      {MHD_OPTION_LISTEN_SOCKET, listenFd_, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, settings_.keepAliveSeconds, nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Callbacks::completed), this},
  };
  // A single thread is what the daemon runs without a pool, so the option is added from two up.
  if (settings_.threads > 1) {
    options.push_back({MHD_OPTION_THREAD_POOL_SIZE, intptr_t(settings_.threads), nullptr});
  }
  options.push_back({MHD_OPTION_END, 0, nullptr});
  daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &Callbacks::answer, this, MHD_OPTION_ARRAY,
                             options.data(), MHD_OPTION_END);
  if (daemon_ == nullptr) {
    error = "cannot serve on " + address_ + ":" + std::to_string(port_);
    return false;
  }
  return true;
}

void HttpFrontEnd::stop() {
  if (daemon_ != nullptr) {
    // The library does not allow stopping with connections still suspended, so held requests must
    // have been answered by now.
    MHD_stop_daemon(daemon_);  // closes the listening socket as well
    daemon_ = nullptr;
    listenFd_ = -1;
  }
  // Reached with an open socket when bind() succeeded but the daemon was never started. A second
  // stop() finds nothing to do.
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

bool HttpFrontEnd::isAdmin(const std::string& path) const {
  const std::string& prefix = settings_.adminPrefix;
  // The slash must follow the prefix: with "/admin", the path "/admin/status" matches but "/admin"
  // and "/administrator" do not.
  return admin_ != nullptr && !prefix.empty() && path.size() > prefix.size() &&
         path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/';
}

void HttpFrontEnd::dispatch(MHD_Connection* connection, const std::string& path,
                            const std::string& method, const std::shared_ptr<Call>& call) {
  const bool admin = isAdmin(path);
  std::optional<HttpReply> reply = refusal(connection, method, *call, admin);
  if (!reply && admin) reply = serveAdmin(connection, path, method, call->body);
  if (reply) {
    // No lock is needed yet: the Call has not been handed to another thread.
    call->reply = std::move(reply);
    return;
  }
  ExchangeRequest exchange;
  exchange.method = method;
  exchange.target = path;
  exchange.body = std::move(call->body);
  const MHD_ConnectionInfo* peer =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  exchange.peer = addressText(peer ? peer->client_addr : nullptr);
  exchange.server = address_ + ":" + std::to_string(port_);
  // The callback holds its own share of the Call. It may run before handle() returns, and answer()
  // does not hold the mutex during dispatch(), so that cannot deadlock; `suspended` is then false
  // and answer() finds the reply right away.
  service_.handle(exchange, [call, connection](HttpReply answer) {
    std::lock_guard<std::mutex> lock(call->mutex);
    call->reply = std::move(answer);
    if (call->suspended) MHD_resume_connection(connection);
  });
}

std::optional<HttpReply> HttpFrontEnd::refusal(MHD_Connection* connection,
                                               const std::string& method, const Call& call,
                                               bool admin) const {
  const auto refuse = [admin](int status, const std::string& text) {
    return admin ? jsonError(status, text) : textReply(status, text);
  };
  // Admin requests skip this test, since the methods they take differ by request and AdminApi
  // answers those itself.
  if (!admin && method != "GET" && method != "POST") {
    HttpReply reply = textReply(405, method +
                                         " refused: requests are GET or POST, a POST with a "
                                         "Content-Length");
    reply.allow = "GET, POST";
    return reply;
  }
  // This also turns away chunked uploads, which carry no Content-Length.
  if (method == "POST" && header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH) == nullptr) {
    return refuse(411, "a POST needs a Content-Length");
  }
  if (call.tooLarge) {
    return refuse(413, "the body is larger than " + std::to_string(kBodyLimit) + " bytes");
  }
  return std::nullopt;
}

HttpReply HttpFrontEnd::serveAdmin(MHD_Connection* connection, const std::string& path,
                                   const std::string& method, const std::string& body) const {
  AdminRequest admin;
  admin.method = method;
  // The prefix goes but its slash stays: "/admin/status" under "/admin" becomes "/status".
  admin.path = path.substr(settings_.adminPrefix.size());
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &Callbacks::parameter,
                            &admin.params);
  admin.body = body;
  return admin_->handle(admin);
}

}  // namespace mrv::server

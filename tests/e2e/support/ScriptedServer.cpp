/*
 * Runs an HTTP server on its own thread and answers framed requests from a queue that the test
 * fills. A request is recorded and given a ticket, waits in take() for a response, sits out that
 * response's delay and hold, and is then answered in the scripted delivery mode. The handlers and
 * the test share the script, the request log and the counters under mutex_, and changed_ is
 * notified when one of them changes in a way a waiter looks for. Once stopping_ is set, the waits
 * end early and the request is cut off instead of answered.
 */
#include "ScriptedServer.h"

#include <httplib.h>
#if !defined(_WIN32)
#include <sys/socket.h>
#endif

#include <algorithm>
#include <utility>

#include "ResponseFrames.h"

namespace mrv::test::e2e {

namespace {

constexpr char kContentType[] = "application/octet-stream";
// cpp-httplib closes a connection after this many requests; a low limit would change the client
// port in the middle of a test.
constexpr size_t kKeepAliveRequests = 100000;
constexpr time_t kKeepAliveSeconds = 3;
constexpr auto kEndlessLimit = std::chrono::seconds(60);

bool isServerNote(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// SO_REUSEADDR alone: a server can bind again right after another one left the port, but two
// servers never share an address and port (no SO_REUSEPORT, unlike cpp-httplib's default).
httplib::SocketOptions socketOptions(bool resetOnClose) {
  return [resetOnClose](socket_t sock) {
#if !defined(_WIN32)
    // Windows binds again at once without it, and with it lets a second server share the port.
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    // Lingering for zero seconds makes close() discard unsent data and send a reset instead of the
    // normal shutdown.
    if (resetOnClose) {
      // Accepted connections inherit it from the listening socket.
      linger option{1, 0};
      ::setsockopt(sock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option),
                   sizeof option);
    }
  };
}

}  // namespace

// Binds on the calling thread, so port_ is settled when the constructor returns; only accepting
// runs on thread_. If binding fails, port_ is -1 and no thread starts, so a test must check the
// port before it sends anything.
ScriptedServer::ScriptedServer(ServerOptions options)
    : options_(std::move(options)), server_(std::make_unique<httplib::Server>()) {
  server_->set_socket_options(socketOptions(options_.resetOnClose));
  // The status line and the body go out in separate writes; Nagle would hold the body back.
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_max_count(kKeepAliveRequests);
  server_->set_keep_alive_timeout(kKeepAliveSeconds);
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port(options_.address);
  } else if (server_->bind_to_port(options_.address, options_.port)) {
    port_ = options_.port;
  }
  if (port_ <= 0) {
    port_ = -1;
    return;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs; a quick destruction would then never end.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_->is_running() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The flag has to be set and announced before the join: cpp-httplib's listen call waits for its
// worker threads, and a handler blocked on a held response would otherwise never let it return.
ScriptedServer::~ScriptedServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void ScriptedServer::queue(ScriptedResponse response) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back(std::move(response));
  }
  // Wakes all waiters, because changed_ serves several conditions and a single wake-up could reach
  // a thread waiting for something else.
  changed_.notify_all();
}

void ScriptedServer::queueFrame(std::string body) {
  queue(ScriptedResponse::frame(std::move(body)));
}

size_t ScriptedServer::pendingResponses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return script_.size();
}

void ScriptedServer::releaseHeld() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A count instead of a flag, so one call frees just the requests held at that moment; a
    // response held later needs another call.
    ++releases_;
  }
  changed_.notify_all();
}

void ScriptedServer::setIdleAnswerAfter(std::chrono::milliseconds wait) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Applies to requests that enter take() from now on; one already waiting there keeps the
  // deadline it computed.
  options_.idleAnswerAfter = wait;
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t ScriptedServer::requestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

std::vector<RecordedRequest> ScriptedServer::waitForRequests(
    size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // A time-out is not reported: the list is then shorter than `count`, so the caller has to check
  // its size.
  changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  return requests_;
}

size_t ScriptedServer::waitingRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

bool ScriptedServer::waitForWaiting(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return waiting_ >= count; });
}

void ScriptedServer::handle(const httplib::Request& request, httplib::Response& response) {
  const std::optional<size_t> ticket = record(request);
  if (!ticket) {
    // A target without "/R/" is still recorded but uses up no scripted response.
    response.status = 404;
    return;
  }
  ScriptedResponse scripted;
  // The short-circuit keeps the order: response, delay, hold. The hold begins only after the
  // delay, so a releaseHeld() during the delay does not free it.
  const bool answered =
      take(*ticket, scripted) && pause(scripted.delay) && (!scripted.hold || waitForRelease());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Matches the increment in record() on both outcomes. Delayed and held requests count as
    // waiting, one whose body is being sent does not.
    --waiting_;
  }
  changed_.notify_all();
  if (answered) {
    answer(scripted, response);
  } else {
    cutOff(response);
  }
}

std::optional<size_t> ScriptedServer::record(const httplib::Request& request) {
  RecordedRequest entry;
  entry.arrival = std::chrono::steady_clock::now();
  entry.method = request.method;
  entry.target = request.target;
  entry.path = request.path;
  for (const auto& [name, value] : request.headers) {
    if (!isServerNote(name)) entry.headers.emplace_back(name, value);
  }
  entry.body = request.body;
  entry.serverAddress = request.local_addr;
  entry.clientPort = request.remote_port;
  entry.frame = RequestFrame::fromTarget(request.target);
  std::optional<size_t> ticket;
  {
    // Recorded and waiting in one step: a test that has seen the request may queue its answer.
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken under the same lock as the push_back, so the index is the position in requests_ and a
    // higher ticket means a later arrival, which take() relies on.
    entry.index = requests_.size();
    if (entry.frame.found) {
      ticket = entry.index;
      line_.insert(entry.index);
      ++waiting_;
    }
    requests_.push_back(std::move(entry));
  }
  changed_.notify_all();
  return ticket;
}

// Gives the next scripted response to the newest request in line. With tickets 4 and 5 waiting and
// one response queued, 5 gets it; 4 goes on waiting for another until its idle time is up, then
// gets an empty "none" frame. Returns false only when the server is stopping.
bool ScriptedServer::take(size_t ticket, ScriptedResponse& response) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto until = std::chrono::steady_clock::now() + options_.idleAnswerAfter;
  // The line cannot be empty here: record() inserted this ticket, and it stays until the erase
  // below.
  changed_.wait_until(lock, until,
                      [&] { return stopping_ || (!script_.empty() && *line_.rbegin() == ticket); });
  line_.erase(ticket);
  // The next newest in line may take the next response.
  changed_.notify_all();
  if (stopping_) return false;
  // After a time-out the script may hold a response while a newer ticket is still in line; that
  // response is left for the newer one.
  if (script_.empty() || line_.upper_bound(ticket) != line_.end()) {
    response = ScriptedResponse::frame(frames::none());
    return true;
  }
  response = std::move(script_.front());
  script_.pop_front();
  return true;
}

bool ScriptedServer::pause(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for returns the predicate's value, so this is true when the whole wait passed and false
  // when the server began to stop.
  return !changed_.wait_for(lock, wait, [&] { return stopping_; });
}

bool ScriptedServer::waitForRelease() {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t seen = releases_;
  // Has no time limit: only releaseHeld() or the destructor ends it.
  changed_.wait(lock, [&] { return stopping_ || releases_ != seen; });
  return !stopping_;
}

bool ScriptedServer::stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

void ScriptedServer::answer(const ScriptedResponse& scripted, httplib::Response& response) {
  response.status = scripted.status;
  for (const auto& [name, value] : scripted.headers) response.set_header(name, value);
  // cpp-httplib calls the content providers after handle() has returned and `scripted` is gone, so
  // the lambdas below capture copies.
  const std::string body = scripted.body;
  switch (scripted.delivery) {
    case ScriptedResponse::Delivery::kWhole:
      response.set_content(body, kContentType);
      break;
    case ScriptedResponse::Delivery::kDrip: {
      const size_t chunk = scripted.chunkBytes;
      const auto gap = scripted.chunkPause;
      response.set_content_provider(
          body.size(), kContentType,
          [this, body, chunk, gap](size_t offset, size_t, httplib::DataSink& sink) {
            // A 10-byte body in chunks of 4 goes out as 4, 4 and 2 bytes. The pause follows each
            // chunk, and a stop during it ends the transfer.
            const size_t n = std::min(chunk, body.size() - offset);
            return sink.write(body.data() + offset, n) && pause(gap);
          });
      break;
    }
    case ScriptedResponse::Delivery::kEndless: {
      // Fixed once per response, so the limit covers the whole transfer and not each piece.
      const auto end = std::chrono::steady_clock::now() + kEndlessLimit;
      const std::string piece = body.empty() ? std::string(1024, 'x') : body;
      response.set_chunked_content_provider(
          kContentType, [this, piece, end](size_t, httplib::DataSink& sink) {
            if (stopping() || std::chrono::steady_clock::now() > end) return false;
            return sink.write(piece.data(), piece.size());
          });
      break;
    }
    case ScriptedResponse::Delivery::kCutOff: {
      const size_t cut = std::min(scripted.cutAfter, body.size());
      // The declared length is at least 1, so even an empty body leaves a byte owed. With 10 bytes
      // and a cut at 4, the first call writes 4 and the next returns false, which closes the
      // connection 6 bytes short.
      response.set_content_provider(std::max<size_t>(body.size(), 1), kContentType,
                                    [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                      if (offset >= cut) return false;
                                      return sink.write(body.data() + offset, cut - offset);
                                    });
      break;
    }
  }
}

// Promises one byte and delivers none, so the client sees a broken transfer, not a complete empty
// answer.
void ScriptedServer::cutOff(httplib::Response& response) {
  response.status = 200;
  response.set_content_provider(1, kContentType,
                                [](size_t, size_t, httplib::DataSink&) { return false; });
}

}  // namespace mrv::test::e2e

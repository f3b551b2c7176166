// A scripted update server for end-to-end tests, on cpp-httplib, listening on one loopback
// address and port on a thread of its own; stopped and joined in its destructor.
//
// Every GET and POST, whatever the path, is recorded (RecordedRequest: method, target, header
// lines, body, client port, arrival time, and the request frame decoded from "/R/<frame>" in
// origin or absolute form, so the server also serves as the far end of a proxy). Requests for
// other paths are answered 404 without touching the script.
//
// Answers come from a queue of ScriptedResponse. With the queue empty a request is held like a
// long-poll: it takes the next response queued while it waits, or, after
// ServerOptions::idleAnswerAfter, gets an idle answer (a QSTAT_NONE frame). While several
// requests wait, the next response goes to the one that arrived last: a client that gave up on a
// request (timed out, stopped) leaves it waiting here, since the server cannot tell, and a
// client's live request is its newest. A request counts as waiting from the moment it is
// recorded, so a test that has seen it arrive may queue its answer. When the server stops, every
// request still waiting (held, delayed, idle or in a drip) is cut off: status line and headers go
// out, then the connection closes before the body, so the client sees a failed exchange rather than
// an answer.
//
// Several servers may share one port on different loopback addresses (127.0.0.2, 127.0.0.3...),
// as the fail-over to the addresses of a Reject response needs.
//
// Thread-safe: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RecordedRequest.h"
#include "ScriptedResponse.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace mrv::test::e2e {

struct ServerOptions {
  std::string address = "127.0.0.1";
  int port = 0;  // 0: any free port
  std::chrono::milliseconds idleAnswerAfter{5000};
  // SO_LINGER 0 on the connections, so a connection the server closes is reset (RST).
  bool resetOnClose = false;
};

class ScriptedServer {
 public:
  explicit ScriptedServer(ServerOptions options = ServerOptions());
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // False when the address and port could not be bound; the server then records nothing.
  bool listening() const { return port_ > 0; }
  const std::string& address() const { return options_.address; }
  int port() const { return port_; }

  // --- the script --------------------------------------------------------------------------
  void queue(ScriptedResponse response);
  // Shorthand for queue(ScriptedResponse::frame(body)).
  void queueFrame(std::string body);
  // Responses not yet taken by a request.
  size_t pendingResponses() const;
  // Lets every request held now (ScriptedResponse::held) be answered.
  void releaseHeld();
  void setIdleAnswerAfter(std::chrono::milliseconds wait);

  // --- what arrived ------------------------------------------------------------------------
  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;
  // Waits until at least `count` requests arrived or `timeout` passed; returns them all (a
  // test checks the size).
  std::vector<RecordedRequest> waitForRequests(size_t count,
                                               std::chrono::milliseconds timeout) const;
  // Requests that are waiting for their answer right now.
  size_t waitingRequests() const;
  // Waits until at least `count` requests are waiting for their answer; false on time-out.
  bool waitForWaiting(size_t count, std::chrono::milliseconds timeout) const;

 private:
  void handle(const httplib::Request& request, httplib::Response& response);
  // Records the request; for a frame request also puts it in line for a response and returns
  // its place.
  std::optional<size_t> record(const httplib::Request& request);
  // The response for the request in line at `ticket`; false when the server stops meanwhile.
  bool take(size_t ticket, ScriptedResponse& response);
  // Waits out `wait`; false when the server stops first.
  bool pause(std::chrono::milliseconds wait);
  bool waitForRelease();
  void answer(const ScriptedResponse& scripted, httplib::Response& response);
  void cutOff(httplib::Response& response);
  bool stopping() const;

  ServerOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<ScriptedResponse> script_;
  std::vector<RecordedRequest> requests_;
  uint64_t releases_ = 0;
  std::set<size_t> line_;  // requests waiting for a scripted response, by index
  size_t waiting_ = 0;     // requests not answered yet: in line, delayed or held
  bool stopping_ = false;
};

}  // namespace mrv::test::e2e

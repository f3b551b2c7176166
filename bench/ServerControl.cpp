/*
 * Talks to the bench server in text lines over one TCP connection, which open() must set up first.
 * Each public command goes through ask(), which sends a line and reads one line back; field() then
 * picks the numbers out of it. Bytes received beyond what a read needs stay in pending_ for the
 * next read, so all receiving has to go through readLine() and readBytes().
 */
#include "ServerControl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace mrv::bench {

ServerControl::~ServerControl() {
  if (socket_ >= 0) close(socket_);
}

bool ServerControl::open(int port, std::string& error) {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (socket_ < 0 ||
      connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = "cannot reach the bench server's control port: " + std::string(std::strerror(errno));
    return false;
  }
  const int yes = 1;
  // Sends each short command at once instead of letting TCP hold it back to merge it with later
  // data.
  setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return true;
}

bool ServerControl::readLine(std::string& line) {
  size_t newline;
  // One recv may bring part of a line or more than a line, so the search runs on everything
  // gathered so far.
  while ((newline = pending_.find('\n')) == std::string::npos) {
    char buffer[4096];
    const ssize_t got = recv(socket_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the server closed the connection; a negative result here includes the receive
    // time-out set in ask().
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(got));
  }
  line = pending_.substr(0, newline);
  pending_.erase(0, newline + 1);
  return true;
}

bool ServerControl::readBytes(size_t count, std::string& bytes) {
  // Starts from what readLine() already took in: the body often arrives together with its answer
  // line.
  while (pending_.size() < count) {
    char buffer[65536];
    const ssize_t got = recv(socket_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(got));
  }
  bytes = pending_.substr(0, count);
  pending_.erase(0, count);
  return true;
}

bool ServerControl::ask(const std::string& command, std::string& answer) {
  if (socket_ < 0) return false;
  const std::string line = command + "\n";
  // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE would by
  // default end the bench. A partial send counts as failure.
  if (send(socket_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    return false;
  }
  // Long enough for any wait that was asked for, and then some.
  timeval limit{static_cast<time_t>(kAnswerLimit.count()) * 2, 0};
  // Bounds each single recv at 60 seconds (twice 30), not the answer as a whole.
  setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // An "error " answer counts as failure, but its text stays in `answer`.
  return readLine(answer) && answer.compare(0, 6, "error ") != 0;
}

int64_t ServerControl::field(const std::string& line, const std::string& name) {
  // The leading space makes the name match whole: " held=" is not found inside "upheld=3". A field
  // at the very start of the line is therefore not found either.
  const std::string key = " " + name + "=";
  const size_t at = line.find(key);
  if (at == std::string::npos) return -1;
  return std::strtoll(line.c_str() + at + key.size(), nullptr, 10);
}

bool ServerControl::status(ServerStatus& status) {
  std::string answer;
  if (!ask("status", answer)) return false;
  status.requests = field(answer, "requests");
  status.held = field(answer, "held");
  status.connections = field(answer, "connections");
  // A missing field reads as -1, so an answer without the request count is rejected.
  return status.requests >= 0;
}

bool ServerControl::answerAll(const char* command, FanOut& fanOut) {
  std::string answer;
  if (!ask(command, answer)) return false;
  fanOut.count = field(answer, "count");
  fanOut.firstNs = field(answer, "first_ns");
  fanOut.lastNs = field(answer, "last_ns");
  return fanOut.count >= 0;
}

bool ServerControl::pulse(FanOut& fanOut) {
  return answerAll("pulse", fanOut);
}

bool ServerControl::fail(FanOut& fanOut) {
  return answerAll("fail", fanOut);
}

bool ServerControl::awaitHeld(int64_t count, std::chrono::milliseconds timeout) {
  std::string answer;
  // The waiting happens in the server, which gets the time-out in milliseconds; "ok=1" tells
  // success from a wait that ran out.
  return ask("wait-held " + std::to_string(count) + " " + std::to_string(timeout.count()),
             answer) &&
         field(answer, "ok") == 1;
}

bool ServerControl::awaitRequest(int64_t number, std::chrono::milliseconds timeout,
                                 int64_t& arrivalNs) {
  std::string answer;
  if (!ask("wait-request " + std::to_string(number) + " " + std::to_string(timeout.count()),
           answer) ||
      field(answer, "ok") != 1) {
    return false;
  }
  arrivalNs = field(answer, "ns");
  // Rejects both a missing time (-1) and zero.
  return arrivalNs > 0;
}

bool ServerControl::lastRequest(std::string& request) {
  std::string answer;
  if (!ask("last-request", answer)) return false;
  const int64_t bytes = field(answer, "bytes");
  // The request follows its answer line as raw bytes. They must be read in full here, or the next
  // command would take them for its answer.
  return bytes > 0 && readBytes(static_cast<size_t>(bytes), request);
}

}  // namespace mrv::bench

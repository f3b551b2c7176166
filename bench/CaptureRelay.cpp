/*
 * Sits between one client at a time and the server, forwarding bytes and recording them. start()
 * opens the listener and a thread that runs serve(); serve() hands each accepted client to
 * relay(), which calls pass() for whichever side has data. The recorded strings are shared with
 * callers under mutex_, and the atomic stopping_ ends the loops.
 */
#include "CaptureRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace mrv::bench {
namespace {

// Bounds how long a waiting loop takes to notice stopping_.
constexpr int kPollMs = 50;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Gives a connected socket that the caller must close, or -1.
int connectTo(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  if (socket >= 0 &&
      connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return socket;
  }
  if (socket >= 0) close(socket);
  return -1;
}

// A poll that also ends every kPollMs, so the relay sees a stop.
bool readable(int socket, const std::atomic<bool>& stopping) {
  pollfd entry{socket, POLLIN, 0};
  while (!stopping.load()) {
    if (poll(&entry, 1, kPollMs) > 0) return true;
  }
  return false;
}

}  // namespace

CaptureRelay::~CaptureRelay() {
  stop();
}

bool CaptureRelay::start(std::string& error) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the system choose a free port; getsockname below then tells which one it was.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_, 8) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error = std::string("relay: ") + std::strerror(errno);
    return false;
  }
  port_ = ntohs(address.sin_port);
  // Started last, when the listener and port_ are already set.
  thread_ = std::thread([this] { serve(); });
  return true;
}

void CaptureRelay::stop() {
  // The flag must come first or the join could wait without end, and the listener is closed only
  // once the thread no longer uses it. A second call, as from the destructor, finds nothing left
  // to do.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

void CaptureRelay::serve() {
  while (readable(listener_, stopping_)) {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept drops only that client; the loop goes on to the next.
    if (client < 0) continue;
    relay(client);
    close(client);
  }
}

void CaptureRelay::relay(int client) {
  const int server = connectTo(serverPort_);
  if (server < 0) return;
  pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  bool open = true;
  while (open && !stopping_.load()) {
    if (poll(ends, 2, kPollMs) <= 0) continue;
    // Any event counts, not just POLLIN: on a hang-up or error the read in pass() returns 0 or
    // less, which ends the connection.
    if (ends[0].revents != 0) open = pass(client, server, toServer_);
    if (open && ends[1].revents != 0) open = pass(server, client, toClient_);
  }
  close(server);
}

bool CaptureRelay::pass(int from, int to, std::string& copy) {
  char buffer[65536];
  const ssize_t got = read(from, buffer, sizeof buffer);
  if (got <= 0) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    copy.append(buffer, static_cast<size_t>(got));
  }
  // A write may take only part of the data: with 1000 bytes read and 600 accepted, the next round
  // sends the remaining 400.
  for (ssize_t sent = 0; sent < got;) {
    const ssize_t now = write(to, buffer + sent, static_cast<size_t>(got - sent));
    if (now <= 0) return false;
    sent += now;
  }
  return true;
}

std::string CaptureRelay::toServer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return toServer_;
}

std::string CaptureRelay::toClient() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return toClient_;
}

}  // namespace mrv::bench

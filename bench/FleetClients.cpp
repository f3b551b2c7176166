/*
 * Plays a fleet of long-poll clients over non-blocking sockets and one epoll instance. pump()
 * opens connections up to a limit and passes events to onEvent(), which sends the first request
 * when a connect completes and later reads answers. Each answer updates the client's header, from
 * which the next request is built, at once or, with holdBack_ set, when renew() is called. A
 * client's index is the same in clients_, headers_, requests_ and the epoll data.
 */
#include "FleetClients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "HttpStream.h"
#include "ProcessUsage.h"
#include "protocol/Frame.h"
#include "protocol/UrlBase64.h"

namespace mrv::bench {
namespace {

constexpr int kConnectingAtOnce = 256;
constexpr int kSourceAddresses = 250;
constexpr int32_t kRoundTime = 300;

sockaddr_in loopback(uint32_t host, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(host);
  return address;
}

}  // namespace

FleetClients::FleetClients(int port, int size)
    : port_(port), clients_(static_cast<size_t>(size)), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
  headers_.resize(clients_.size());
  requests_.reserve(clients_.size());
  for (int index = 0; index < size; ++index) {
    wire::StrUpyRequestHeader& header = headers_[static_cast<size_t>(index)];
    header.set_guid("bench-fleet-" + std::to_string(index));
    header.set_round_time(kRoundTime);
    header.set_client_type(1);
    requests_.push_back(requestFor(header));
  }
}

FleetClients::~FleetClients() {
  for (Client& client : clients_) {
    if (client.fd >= 0) close(client.fd);
  }
  if (epoll_ >= 0) close(epoll_);
}

// A request as the library sends it: the frame of `header` in the URL, no body.
std::string FleetClients::requestFor(const wire::StrUpyRequestHeader& header) {
  std::string frame;
  std::string error;
  protocol::joinFrame(header.SerializeAsString(), "", frame, error);
  return "GET /R/" + protocol::encodeUrlBase64(frame) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n"
         "Content-Type: application/octet-stream\r\nPragma: no-cache\r\n"
         "Connection: keep-alive\r\n\r\n";
}

// Carries the server's state from an answer into the header of the next request. An answer that
// cannot be split or parsed changes nothing, so the next request repeats the old state.
void FleetClients::learn(const std::string& answer, wire::StrUpyRequestHeader& header) {
  protocol::FrameParts parts;
  std::string error;
  wire::StrUpyResponseHeader response;
  const std::string body = HttpStream::body(answer);
  if (!protocol::splitFrame(body, parts, error) ||
      !response.ParseFromArray(parts.header.data(), static_cast<int>(parts.header.size()))) {
    return;
  }
  // The client type goes out only until the first answer that parses.
  header.clear_client_type();
  if (response.has_ciid()) header.set_ciid(response.ciid());
  if (!response.has_qstat()) return;
  *header.mutable_qstat() = response.qstat();
  // Ids below 2 are kept in qstat alone. For the others qstats holds one entry per id: id 5 with
  // stamp 70, then 90, leaves one entry at 90, and a first id 7 adds a second.
  if (response.qstat().id() < 2) return;
  for (wire::QSTAT& stream : *header.mutable_qstats()) {
    if (stream.id() == response.qstat().id()) {
      stream.set_time_stamp(response.qstat().time_stamp());
      return;
    }
  }
  wire::QSTAT* stream = header.add_qstats();
  stream->set_id(response.qstat().id());
  stream->set_time_stamp(response.qstat().time_stamp());
}

bool FleetClients::openOne(int index) {
  Client& client = clients_[static_cast<size_t>(index)];
  client.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (client.fd < 0) return false;
  const int yes = 1;
  // Leaves the choice of port to connect(), so a port need only be unique for its pair of
  // addresses and not for the whole source address.
  setsockopt(client.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &yes, sizeof yes);
  // One source address has too few ports for a large fleet to a single server port. Clients 0 to
  // 249 get different addresses, and client 250 shares that of client 0.
  const uint32_t source = INADDR_LOOPBACK + 1 + static_cast<uint32_t>(index % kSourceAddresses);
  const sockaddr_in from = loopback(source, 0);
  const sockaddr_in to = loopback(INADDR_LOOPBACK, port_);
  epoll_event event{};
  // Writability reports the end of the connect.
  event.events = EPOLLOUT | EPOLLIN;
  event.data.u32 = static_cast<uint32_t>(index);
  if (bind(client.fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      (connect(client.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
       errno != EINPROGRESS) ||
      epoll_ctl(epoll_, EPOLL_CTL_ADD, client.fd, &event) != 0) {
    drop(client);
    return false;
  }
  // Counted only once epoll watches the socket, since onEvent() is what lowers the count again.
  ++connecting_;
  return true;
}

void FleetClients::openMore() {
  while (connecting_ < kConnectingAtOnce && next_ < static_cast<int>(clients_.size())) {
    // next_ moves on even when opening fails, so a client is tried once and the loop ends.
    openOne(next_++);
  }
}

void FleetClients::drop(Client& client) {
  if (client.fd >= 0) close(client.fd);
  // Marks the client as finished; onEvent() and sendNext() skip it from here on.
  client.fd = -1;
  if (client.open) --connected_;
  client.open = false;
  ++failed_;
}

bool FleetClients::pump(int waitMs) {
  openMore();
  epoll_event events[256];
  const int count = epoll_wait(epoll_, events, 256, waitMs);
  // An interrupted wait or a time-out is not a failure; other epoll errors return false.
  if (count < 0) return errno == EINTR;
  for (int i = 0; i < count; ++i) onEvent(static_cast<int>(events[i].data.u32), events[i].events);
  return true;
}

void FleetClients::onEvent(int index, uint32_t events) {
  Client& client = clients_[static_cast<size_t>(index)];
  if (client.fd < 0) return;
  if (!client.open) {
    // Lowered whether the connect worked or not, which makes room for openMore() on the next
    // pump().
    --connecting_;
    int fault = 0;
    socklen_t length = sizeof fault;
    getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &fault, &length);
    const std::string& request = requests_[static_cast<size_t>(index)];
    epoll_event event{};
    // EPOLLOUT is dropped because an idle socket is nearly always writable and would make
    // epoll_wait return at once each time.
    event.events = EPOLLIN;
    event.data.u32 = static_cast<uint32_t>(index);
    if (fault != 0 || (events & (EPOLLERR | EPOLLHUP)) ||
        send(client.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()) ||
        epoll_ctl(epoll_, EPOLL_CTL_MOD, client.fd, &event) != 0) {
      drop(client);
      return;
    }
    client.open = true;
    ++connected_;
    // Data that is already there is reported again by the next epoll_wait, which is
    // level-triggered.
    return;
  }
  readAnswers(client, index);
}

void FleetClients::readAnswers(Client& client, int index) {
  char buffer[16384];
  const ssize_t got = recv(client.fd, buffer, sizeof buffer, 0);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // Zero bytes mean that the server closed the connection.
  if (got <= 0) {
    drop(client);
    return;
  }
  client.received.append(buffer, static_cast<size_t>(got));
  const std::vector<std::string> answers = HttpStream::messages(client.received);
  if (answers.empty()) return;
  lastAnswerNs_ = ProcessUsage::monotonicNs();
  answers_ += static_cast<int64_t>(answers.size());
  size_t used = 0;
  for (const std::string& answer : answers) used += answer.size();
  // Only whole answers are removed: with 300 bytes received and answers of 120 and 130, the last
  // 50 stay until the rest arrives.
  client.received.erase(0, used);
  client.answers.insert(client.answers.end(), answers.begin(), answers.end());
  if (!holdBack_) sendNext(client, index);
}

void FleetClients::sendNext(Client& client, int index) {
  if (client.fd < 0 || client.answers.empty()) return;
  wire::StrUpyRequestHeader& header = headers_[static_cast<size_t>(index)];
  // All queued answers are learned in order, but one request follows: three held answers lead to
  // one send. A client with none queued sends nothing, so renew() can visit the whole fleet.
  for (const std::string& answer : client.answers) learn(answer, header);
  client.answers.clear();
  std::string& request = requests_[static_cast<size_t>(index)];
  request = requestFor(header);
  if (send(client.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    drop(client);
  }
}

void FleetClients::renew() {
  for (size_t index = 0; index < clients_.size(); ++index) {
    sendNext(clients_[index], static_cast<int>(index));
  }
}

}  // namespace mrv::bench

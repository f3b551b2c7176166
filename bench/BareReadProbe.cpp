/*
 * Measures the time from a server's pulse to the end of a plain socket read, using two threads.
 * The reader thread sends the request and notes when each whole answer is in, while run() waits
 * until the request is held, orders the pulse and pairs its send time with the answer of the same
 * index. The threads share the socket and the EventTimes object, so both must outlive the join.
 */
#include "BareReadProbe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "BenchPaths.h"
#include "EventTimes.h"
#include "HttpStream.h"
#include "ProbeSteps.h"
#include "ServerControl.h"

namespace mrv::bench {
namespace {

int connectTo(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (socket >= 0 &&
      connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return socket;
  }
  if (socket >= 0) close(socket);
  return -1;
}

// send() may accept only part of the bytes, so the loop goes on from `sent`. MSG_NOSIGNAL makes a
// closed connection an error return instead of a SIGPIPE that would end the process.
bool sendAll(int socket, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t now = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (now <= 0) return false;
    sent += static_cast<size_t>(now);
  }
  return true;
}

// Sends the request, reads the whole answer, notes the time; `count` times. Ends early when
// the connection fails.
void readAnswers(int socket, const std::string& request, int count, EventTimes& answered) {
  std::string received;
  char buffer[65536];
  for (int done = 0; done < count && sendAll(socket, request); ++done) {
    // An answer may arrive in several pieces, so the whole text received so far is parsed again
    // after each read.
    while (HttpStream::messages(received).empty()) {
      const ssize_t got = read(socket, buffer, sizeof buffer);
      if (got <= 0) return;
      received.append(buffer, static_cast<size_t>(got));
    }
    answered.addNow();
    // With the old answer left in place, the next round would find a message at once and note a
    // time without reading.
    received.clear();
  }
}

}  // namespace

bool BareReadProbe::run(const ProbeSettings& settings, ProbeValues& values, std::string& error) {
  const std::string request = BenchPaths::fileText(settings.requestFile);
  ServerControl control;
  if (!control.open(settings.controlPort, error)) return false;
  const int socket = connectTo(settings.port);
  if (request.empty() || socket < 0) {
    error = "no recorded request, or the server cannot be reached";
    if (socket >= 0) close(socket);
    return false;
  }
  EventTimes answered;
  std::thread reader(readAnswers, socket, std::cref(request), settings.samples, std::ref(answered));
  std::vector<double> times;
  for (int index = 0; index < settings.samples && error.empty(); ++index) {
    FanOut sent;
    int64_t read = 0;
    if (!ProbeSteps::awaitHeldAndSettle(control, error)) break;
    // The sample counts only if the pulse went to exactly one request. Answers are numbered from 0
    // like the pulses, so pulse 2 waits for the third noted time.
    if (!control.pulse(sent) || sent.count != 1 ||
        !answered.wait(static_cast<size_t>(index), ProbeSteps::kEventWait, read)) {
      error = "pulse " + std::to_string(index) + " was not read";
      break;
    }
    times.push_back(ProbeSteps::milliseconds(sent.firstNs, read));
  }
  // After a failed pulse the reader may still be blocked in read(); shutdown() wakes it, so join()
  // can return. close() comes last because the reader uses the descriptor until it ends.
  shutdown(socket, SHUT_RDWR);
  reader.join();
  close(socket);
  if (!error.empty()) return false;
  ProbeSteps::reportTimes("delivery", times, values);
  return true;
}

}  // namespace mrv::bench

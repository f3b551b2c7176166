// A control connection to mrv-bench-server (server/BenchControl.c lists the commands): one
// blocking loopback socket, one command at a time, each answer read whole. Times are the
// server's CLOCK_MONOTONIC nanoseconds, comparable with ProcessUsage::monotonicNs(). Every call
// gives up after kAnswerLimit beyond the wait it asks for. Not thread-safe: one thread per object.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace mrv::bench {

struct ServerStatus {
  int64_t requests = -1;  // complete requests received
  int64_t held = -1;      // requests waiting for an answer now
  int64_t connections = -1;
};

struct FanOut {
  int64_t count = 0;    // held requests answered
  int64_t firstNs = 0;  // just before the first answer was written
  int64_t lastNs = 0;   // just after the last
};

class ServerControl {
 public:
  static constexpr std::chrono::seconds kAnswerLimit{30};

  ServerControl() = default;
  ~ServerControl();
  ServerControl(const ServerControl&) = delete;
  ServerControl& operator=(const ServerControl&) = delete;

  bool open(int port, std::string& error);
  bool status(ServerStatus& status);
  // Every held request gets the pulse frame.
  bool pulse(FanOut& fanOut);
  // Every held request gets HTTP 503.
  bool fail(FanOut& fanOut);
  // Until `count` requests are held at once; false on time-out.
  bool awaitHeld(int64_t count, std::chrono::milliseconds timeout);
  // Until request `number` (1-based, counting from the server's start) has arrived: its time.
  bool awaitRequest(int64_t number, std::chrono::milliseconds timeout, int64_t& arrivalNs);
  // The last complete request, as it came.
  bool lastRequest(std::string& request);

  // The number after "NAME=" in an answer line; -1 when missing.
  static int64_t field(const std::string& line, const std::string& name);

 private:
  bool ask(const std::string& command, std::string& answer);
  bool readLine(std::string& line);
  bool readBytes(size_t count, std::string& bytes);
  bool answerAll(const char* command, FanOut& fanOut);

  int socket_ = -1;
  std::string pending_;
};

}  // namespace mrv::bench

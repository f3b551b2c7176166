// The pulse stream: the pulses published, in order, with their time stamps (wire seconds, never
// decreasing; pulses of one second share it). A client's place in the stream is the time stamp
// it reports in its qstats, refined by the last pulse this server sent it, so that pulses
// sharing a second are each delivered once. Only the newest pulses are kept, up to a count and a
// total size (the newest one always); a client behind the oldest kept pulse gets that one next.
//
// Not thread-safe: the owner (UpdateService) holds its lock around every call. A Pulse* stays
// valid until the next publish(); a payload is shared, so an answer being sent keeps its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace mrv::server {

struct Pulse {
  size_t index = 0;  // counts every pulse published, dropped ones too
  int64_t stamp = 0;
  size_t size = 0;                             // of the pulse bytes
  std::shared_ptr<const std::string> payload;  // the serialized StrUpyResponsePayloadUpdate
  std::string origin;                          // where it came from, for logs
};

struct PulseLimits {
  size_t count = 10000;
  size_t bytes = size_t(256) << 20;  // of the pulse bytes
};

class PulseStream {
 public:
  explicit PulseStream(int32_t id, PulseLimits limits = PulseLimits()) : id_(id), limits_(limits) {}

  int32_t id() const { return id_; }
  // Pulses published since the start, dropped ones included.
  size_t size() const { return published_; }
  size_t kept() const { return pulses_.size(); }
  size_t keptBytes() const { return keptBytes_; }
  const PulseLimits& limits() const { return limits_; }
  std::optional<int64_t> lastStamp() const;

  // Stamps the pulse with max(now, last stamp), or with `stamp` when given; false with `error`
  // when that given stamp lies before the last one. Drops the oldest pulses beyond the limits.
  bool publish(std::string bytes, std::string origin, int64_t now, std::optional<int64_t> stamp,
               const Pulse*& published, std::string& error);

  // The next pulse for a client that reported `reported` (none: never saw this stream) and was
  // last sent pulse `lastSent` by this server. Null when it has them all.
  const Pulse* next(std::optional<int64_t> reported, std::optional<size_t> lastSent) const;

 private:
  void trim();

  int32_t id_;
  PulseLimits limits_;
  std::deque<Pulse> pulses_;
  size_t published_ = 0;
  size_t keptBytes_ = 0;
  std::optional<int64_t> lastStamp_;
};

}  // namespace mrv::server

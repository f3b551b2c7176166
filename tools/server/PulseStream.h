// The pulse stream: every pulse published, in order, with its time stamp (wire seconds, never
// decreasing; pulses of one second share it). A client's place in the stream is the time stamp
// it reports in its qstats, refined by the last pulse this server sent it, so that pulses
// sharing a second are each delivered once.
//
// Not thread-safe: the owner (UpdateService) holds its lock around every call. Pulses are never
// removed; references to them stay valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace mrv::server {

struct Pulse {
  size_t index = 0;
  int64_t stamp = 0;
  size_t size = 0;      // of the pulse bytes
  std::string payload;  // the serialized StrUpyResponsePayloadUpdate
  std::string origin;   // where it came from, for logs
};

class PulseStream {
 public:
  explicit PulseStream(int32_t id) : id_(id) {}

  int32_t id() const { return id_; }
  size_t size() const { return pulses_.size(); }
  std::optional<int64_t> lastStamp() const;

  // Stamps the pulse with max(now, last stamp), or with `stamp` when given; false with `error`
  // when that given stamp lies before the last one.
  bool publish(std::string bytes, std::string origin, int64_t now, std::optional<int64_t> stamp,
               const Pulse*& published, std::string& error);

  // The next pulse for a client that reported `reported` (none: never saw this stream) and was
  // last sent pulse `lastSent` by this server. Null when it has them all.
  const Pulse* next(std::optional<int64_t> reported, std::optional<size_t> lastSent) const;

 private:
  int32_t id_;
  std::deque<Pulse> pulses_;
};

}  // namespace mrv::server

/*
 * Keeps published pulses in a deque and picks the next one to send to a client. publish() settles
 * the stamp, serializes the payload, appends the pulse and then trims from the front. That leaves
 * two orders next() depends on: indexes run without gaps, so an index minus the front's index is a
 * deque position, and stamps never decrease, so they can be binary searched.
 */
#include "server/PulseStream.h"

#include <algorithm>

#include "mrvwire/strupdate.pb.h"

namespace mrv::server {

std::optional<int64_t> PulseStream::lastStamp() const {
  return lastStamp_;
}

bool PulseStream::publish(std::string bytes, std::string origin, int64_t now,
                          std::optional<int64_t> stamp, const Pulse*& published,
                          std::string& error) {
  const std::optional<int64_t> last = lastStamp();
  if (stamp && last && *stamp < *last) {
    error = "time_stamp " + std::to_string(*stamp) + " lies before the last pulse's, " +
            std::to_string(*last);
    return false;
  }
  Pulse pulse;
  pulse.index = published_++;
  // A clock that steps back cannot break the order: with last 100 and now 98 the pulse gets 100.
  pulse.stamp = stamp ? *stamp : std::max(now, last.value_or(now));
  pulse.size = bytes.size();
  wire::StrUpyResponsePayloadUpdate update;
  update.set_pulse(std::move(bytes));
  pulse.payload = std::make_shared<const std::string>(update.SerializePartialAsString());
  pulse.origin = std::move(origin);
  lastStamp_ = pulse.stamp;
  keptBytes_ += pulse.size;
  pulses_.push_back(std::move(pulse));
  trim();
  published = &pulses_.back();
  return true;
}

void PulseStream::trim() {
  // The last pulse is never dropped, so publish() can point at back() afterwards.
  while (pulses_.size() > 1 && (pulses_.size() > limits_.count || keptBytes_ > limits_.bytes)) {
    keptBytes_ -= pulses_.front().size;
    pulses_.pop_front();
  }
}

const Pulse* PulseStream::next(std::optional<int64_t> reported,
                               std::optional<size_t> lastSent) const {
  if (pulses_.empty()) return nullptr;
  const size_t first = pulses_.front().index;
  size_t from = 0;
  // With front index 5 and last sent 7, position 2 must still carry the reported stamp; the search
  // then starts at position 3.
  if (reported && lastSent && *lastSent >= first && *lastSent - first < pulses_.size() &&
      pulses_[*lastSent - first].stamp == *reported) {
    from = *lastSent - first + 1;
  } else if (reported && lastSent && *lastSent < first) {
    // The pulse last sent is dropped: every kept one comes after it, those of its second too.
    const auto after =
        std::lower_bound(pulses_.begin(), pulses_.end(), *reported,
                         [](const Pulse& pulse, int64_t value) { return pulse.stamp < value; });
    from = static_cast<size_t>(after - pulses_.begin());
  } else if (reported) {
    // Without a usable last-sent pulse, everything up to and including the reported second counts
    // as seen.
    const auto after =
        std::upper_bound(pulses_.begin(), pulses_.end(), *reported,
                         [](int64_t value, const Pulse& pulse) { return value < pulse.stamp; });
    from = static_cast<size_t>(after - pulses_.begin());
  }
  return from < pulses_.size() ? &pulses_[from] : nullptr;
}

}  // namespace mrv::server

#include "server/PulseStream.h"

#include <algorithm>

#include "mrvwire/strupdate.pb.h"

namespace mrv::server {

std::optional<int64_t> PulseStream::lastStamp() const {
  if (pulses_.empty()) return std::nullopt;
  return pulses_.back().stamp;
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
  pulse.index = pulses_.size();
  pulse.stamp = stamp ? *stamp : std::max(now, last.value_or(now));
  pulse.size = bytes.size();
  wire::StrUpyResponsePayloadUpdate update;
  update.set_pulse(std::move(bytes));
  pulse.payload = update.SerializePartialAsString();
  pulse.origin = std::move(origin);
  pulses_.push_back(std::move(pulse));
  published = &pulses_.back();
  return true;
}

const Pulse* PulseStream::next(std::optional<int64_t> reported,
                               std::optional<size_t> lastSent) const {
  size_t from = 0;
  if (reported && lastSent && *lastSent < pulses_.size() && pulses_[*lastSent].stamp == *reported) {
    from = *lastSent + 1;
  } else if (reported) {
    const auto after =
        std::upper_bound(pulses_.begin(), pulses_.end(), *reported,
                         [](int64_t value, const Pulse& pulse) { return value < pulse.stamp; });
    from = static_cast<size_t>(after - pulses_.begin());
  }
  return from < pulses_.size() ? &pulses_[from] : nullptr;
}

}  // namespace mrv::server

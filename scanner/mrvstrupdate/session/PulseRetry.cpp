/*
 * Decides whether a refused pulse is asked for again by undoing the time stamp its response gave
 * the stream. For each response noteResponse() must run before the header changes, followed by
 * stored() or refused(), which both act on the move it remembered. Refusal counts outlive a single
 * response.
 */
#include "session/PulseRetry.h"

#include <algorithm>
#include <new>

namespace mrv::strupdate {

namespace {

// Streams below this id have no entry in qstats.
constexpr int32_t kFirstStreamWithPosition = 2;

}  // namespace

void PulseRetry::noteResponse(const StrUpyRequestHeader& header, const QSTAT* qstat) noexcept {
  // Reset first, so a response without a usable stream cannot act on an earlier one's move.
  last_ = Move();
  if (!qstat || qstat->id() < kFirstStreamWithPosition) return;
  last_.known = true;
  last_.id = qstat->id();
  last_.after = qstat->time_stamp();
  for (const QSTAT& stream : header.qstats()) {
    if (stream.id() != qstat->id()) continue;
    last_.existed = true;
    // With stream 5 at 100 and a response stamped 200, before is 100 and after is 200.
    last_.before = stream.time_stamp();
    return;
  }
}

void PulseRetry::stored() noexcept {
  if (last_.known) forget(last_.id);
}

bool PulseRetry::refused(StrUpyRequestHeader& header) noexcept {
  if (!last_.known) return false;
  bool retry = false;
  try {
    // Once the count is used up, moveBack is skipped and the stream keeps its new position.
    retry = countRefusal() && moveBack(header);
  } catch (const std::bad_alloc&) {
    retry = false;
  }
  if (!retry) forget(last_.id);
  return retry;
}

bool PulseRetry::countRefusal() {
  auto record = std::find_if(refusals_.begin(), refusals_.end(),
                             [&](const Refusals& r) { return r.id == last_.id; });
  if (record == refusals_.end()) {
    // Drops the record added first, even if its stream was refused again lately.
    if (refusals_.size() >= kTrackedStreams) refusals_.erase(refusals_.begin());
    refusals_.push_back(Refusals{last_.id, last_.after, 0});
    record = refusals_.end() - 1;
  }
  // Another pulse of the stream starts its own count.
  if (record->timeStamp != last_.after) *record = Refusals{last_.id, last_.after, 0};
  // With three attempts, counts 1 and 2 allow a retry and 3 does not.
  return ++record->count < kPulseAttempts;
}

bool PulseRetry::moveBack(StrUpyRequestHeader& header) const {
  auto& streams = *header.mutable_qstats();
  const auto entry = std::find_if(streams.begin(), streams.end(),
                                  [&](const QSTAT& stream) { return stream.id() == last_.id; });
  if (entry == streams.end() || entry->time_stamp() != last_.after) return false;
  if (last_.existed) {
    entry->set_time_stamp(last_.before);
  } else {
    // The response created this entry, so going back means removing it.
    streams.erase(entry);
  }
  return true;
}

void PulseRetry::forget(int32_t id) {
  refusals_.erase(std::remove_if(refusals_.begin(), refusals_.end(),
                                 [&](const Refusals& r) { return r.id == id; }),
                  refusals_.end());
}

}  // namespace mrv::strupdate

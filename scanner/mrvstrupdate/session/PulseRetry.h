// What the session does about a pulse the engine refuses (a full disk, a busy store): the pulse's
// stream goes back to the position it had before the response, so the next request asks the
// server for that pulse again. A pulse refused kPulseAttempts times in a row is let go instead
// (its position kept, as if it had been stored), so a pulse the engine can never take holds
// neither its stream nor the session in a loop; the session then reports it.
//
// Thread: the session's worker only; no lock. No operation throws: without memory for its
// records a refusal is let go, as if the last attempt had been reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "strupdate/strupdate.pb.h"

namespace mrv::strupdate {

class PulseRetry {
 public:
  // Times the engine may refuse one pulse before it is let go.
  static constexpr uint32_t kPulseAttempts = 3;
  // Streams whose refusals are counted at once; the oldest record makes room for a new one.
  static constexpr size_t kTrackedStreams = 16;

  // Before a response header is applied to `header`: remembers where the response's stream
  // stands. A response without qstat, or one of streams 0 and 1 (which keep no position),
  // leaves nothing to move back.
  void noteResponse(const StrUpyRequestHeader& header, const QSTAT* qstat) noexcept;
  // The engine stored the last response's pulse.
  void stored() noexcept;
  // The engine refused the last response's pulse: true when its stream was moved back in
  // `header` (the server sends the pulse again); false when the pulse is let go.
  bool refused(StrUpyRequestHeader& header) noexcept;

 private:
  // A stream's position across one response.
  struct Move {
    bool known = false;    // the response moved a stream that keeps a position
    bool existed = false;  // the stream had an entry before the response
    int32_t id = 0;
    int64_t before = 0;  // the entry's time stamp before the response, when it existed
    int64_t after = 0;   // the time stamp the response gave it
  };
  // Refusals in a row of the pulse at `timeStamp` of stream `id`.
  struct Refusals {
    int32_t id = 0;
    int64_t timeStamp = 0;
    uint32_t count = 0;
  };

  // Counts one more refusal of the last response's pulse; false once it reached kPulseAttempts.
  bool countRefusal();
  // Puts the last response's stream back where it was; false when its entry is no longer the
  // one the response made (the engine rewrote the header).
  bool moveBack(StrUpyRequestHeader& header) const;
  void forget(int32_t id);

  Move last_;
  std::vector<Refusals> refusals_;
};

}  // namespace mrv::strupdate

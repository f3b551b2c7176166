// The session state kept across host restarts in "marvo5.ini" (section "Common" of the data
// folder's file): the ciid and the persisted stream states of the request header, the silence
// end time, and the round time. Holds the snapshot of what the file last recorded, so a save
// writes only when something persistable changed; a save with nothing changed allocates nothing
// and calls nothing of the host. The file's path is looked up at every load and every write.
//
// Thread: load() runs on the thread that constructs the session, before its worker exists;
// everything else on the session's worker (the engine bridge calls snapshot() under its
// engine lock). No lock of its own. Every failure is silent and keeps defaults or old values.
#pragma once

#include <cstdint>
#include <string>

#include "strupdate/strupdate.pb.h"

namespace mrv::strupdate {

// silentUntil markers: silent until the host asks to connect, and three values that start()
// resets to 0.
constexpr uint64_t kSilentForGood = 0xFFFFFFFFFFFFFFFCull;

// The round time, in seconds, until the state file or the server gives another.
constexpr int32_t kInitialRoundTime = 300;

class SessionStateFile {
 public:
  // useZrcKeys selects the key names with the "Zrc" suffix.
  explicit SessionStateFile(bool useZrcKeys = false);

  // Reads the file into the live header (round_time, ciid, qstats) and silentUntil, then takes
  // the snapshot. The live header is expected fresh: round_time 300, no qstats, silentUntil 0.
  // A stored ciid and stream list that would leave no room to frame a request are not restored.
  void load(StrUpyRequestHeader& live, uint64_t& silentUntil);
  // Writes the three keys when the state differs from the snapshot, then takes the snapshot.
  void save(const StrUpyRequestHeader& live, uint64_t silentUntil);
  // Copies the persistable part of the live state into the snapshot.
  void snapshot(const StrUpyRequestHeader& live, uint64_t silentUntil);
  // True when the persistable part of `live` (its saved-status message, round time) or
  // silentUntil differ from the snapshot. Stream lists compare as sets.
  bool differs(const StrUpyRequestHeader& live, uint64_t silentUntil) const;
  // True when the snapshot holds an entry with this id and time stamp.
  bool savedHasEntry(int32_t id, int64_t timeStamp) const;

  // The saved-status message of `live`: its ciid (when present) and the qstats entries with
  // id > 2 and a time stamp, id and time stamp only, in order.
  static StrUpyRequestHeader filteredMessage(const StrUpyRequestHeader& live);
  // The silentUntil that a silence of `seconds` gives now (kSilentForGood for 0). When the
  // clock cannot be read, all ones: silent for the rest of this run, as no end can be computed.
  static uint64_t silenceEnd(uint32_t seconds);
  // Whole seconds from 2012-01-01 00:00:00 UTC to now, or 0 when the time cannot be read.
  static int64_t secondsSince2012();

  StrUpyRequestHeader& savedHeader() { return savedHeader_; }
  const StrUpyRequestHeader& savedHeader() const { return savedHeader_; }
  uint64_t savedSilentUntil() const { return savedSilentUntil_; }

 private:
  StrUpyRequestHeader savedHeader_;
  uint64_t savedSilentUntil_ = 0;
  bool useZrcKeys_;
};

}  // namespace mrv::strupdate

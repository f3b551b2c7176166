// The IPv4 server addresses a Reject response told the session to use instead of its configured
// host, in the order received, and which of them is in use. The session asks for the current
// host before each exchange, drops it when the exchange fails, and moves on at the start of
// every worker run. Holds at most 255 addresses in place, so no operation allocates or fails.
//
// Thread: owned by one session and used only on its worker thread; no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mrv::strupdate {

class ServerAddressList {
 public:
  static constexpr size_t kMaxEntries = 255;
  static constexpr int16_t kNoEntry = -1;

  ServerAddressList() = default;

  // Replaces the entries by the first n % 256 values (the count has 8 bits), each taken as its
  // unsigned 32-bit pattern, the first octet in the most significant byte. When that leaves no
  // entry the list is cleared and the result is false. Otherwise true; the position is kept
  // (moved back onto the last entry when it lies past it) so the selectNext() that follows
  // picks the same entry either way, and the host text follows the entry now at the position.
  bool replaceEntries(const int32_t* values, size_t n);
  // Moves to the next entry, wrapping to the first; false (no change) when there are none.
  bool selectNext();
  // Removes the selected entry; the one after it becomes current, or the first when it was the
  // last, or none when the list is now empty. Does nothing when no entry is selected.
  void dropCurrent();
  // The selected entry as "a.b.c.d", or empty when none is selected. Valid until the next
  // change of the list.
  std::string_view currentHost() const { return std::string_view(host_, hostLength_); }
  void clear();

  size_t count() const { return count_; }
  // kNoEntry when none is selected.
  int16_t currentPosition() const { return position_; }

 private:
  void formatCurrentHost();

  uint32_t entries_[kMaxEntries] = {};
  uint8_t count_ = 0;
  int16_t position_ = kNoEntry;
  // "255.255.255.255" and its terminator.
  char host_[16] = {};
  size_t hostLength_ = 0;
};

}  // namespace mrv::strupdate

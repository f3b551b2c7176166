/*
 * Keeps the entries, the position and the host text in step: a change of entries or position ends
 * by rebuilding the text. After a first fill nothing is selected until selectNext() runs.
 */
#include "exchange/ServerAddressList.h"

#include <algorithm>
#include <cstdio>

namespace mrv::strupdate {

bool ServerAddressList::replaceEntries(const int32_t* values, size_t n) {
  // 256 values count as 0 and clear the list, 257 keep one; the remainder never exceeds the
  // array's 255 places.
  count_ = static_cast<uint8_t>(n % 256);
  if (count_ == 0 || values == nullptr) {
    clear();
    return false;
  }
  for (size_t i = 0; i < count_; ++i) entries_[i] = static_cast<uint32_t>(values[i]);
  // A position past the new end would make dropCurrent() remove an entry that does not exist,
  // and a stale text would name a host no longer listed.
  if (position_ >= count_) position_ = static_cast<int16_t>(count_ - 1);
  formatCurrentHost();
  return true;
}

bool ServerAddressList::selectNext() {
  if (count_ == 0) return false;
  // From kNoEntry (-1) this gives 0, the first entry.
  ++position_;
  if (position_ >= count_) position_ = 0;
  formatCurrentHost();
  return true;
}

void ServerAddressList::dropCurrent() {
  if (position_ == kNoEntry) return;
  // Closing the gap puts the following entry at the same position; dropping position 2 of 3 leaves
  // two entries, so it wraps to 0.
  std::copy(entries_ + position_ + 1, entries_ + count_, entries_ + position_);
  --count_;
  if (count_ == 0) {
    position_ = kNoEntry;
  } else if (position_ >= count_) {
    position_ = 0;
  }
  formatCurrentHost();
}

void ServerAddressList::clear() {
  count_ = 0;
  position_ = kNoEntry;
  formatCurrentHost();
}

void ServerAddressList::formatCurrentHost() {
  hostLength_ = 0;
  host_[0] = '\0';
  if (position_ == kNoEntry) return;
  const uint32_t value = entries_[position_];
  const int length =
      std::snprintf(host_, sizeof host_, "%d.%d.%d.%d", int(value >> 24), int(value >> 16 & 0xFF),
                    int(value >> 8 & 0xFF), int(value & 0xFF));
  hostLength_ = length > 0 ? static_cast<size_t>(length) : 0;
}

}  // namespace mrv::strupdate

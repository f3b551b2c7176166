#include "exchange/RoundTime.h"

#include "config/SessionStateFile.h"

namespace mrv::strupdate {

// A value libcurl refuses would make every exchange fail before it could bring a corrected
// round time, and 0 would mean no limit at all, so that a connection that died without a word
// would hold the session for ever.
int32_t transferTimeLimit(int32_t roundTime) {
  return roundTime >= 1 && roundTime <= kLongestRoundTime ? roundTime : kInitialRoundTime;
}

}  // namespace mrv::strupdate

// The server's round time as the transfer's time limit: the one place that says which round
// times libcurl is given as they are.
#pragma once

#include <cstdint>

namespace mrv::strupdate {

// The longest time limit libcurl takes, in seconds: it counts in milliseconds in a long and
// refuses more.
constexpr int32_t kLongestRoundTime = 2147483;

// The transfer's time limit in seconds for `roundTime`: the round time itself within
// 1..kLongestRoundTime, otherwise the initial round time. The round time itself is kept as the
// server sent it (the request echoes it, the state file stores it).
int32_t transferTimeLimit(int32_t roundTime);

}  // namespace mrv::strupdate

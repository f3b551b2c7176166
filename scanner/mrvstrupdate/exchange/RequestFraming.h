// The limit a request frame puts on the session's request header, shared by the response parser
// and the state file: neither may adopt values that the next request could not carry.
#pragma once

#include <cstddef>

#include "strupdate/strupdate.pb.h"

namespace mrv::strupdate {

// The serialized request header travels behind a one-byte length.
constexpr size_t kLongestFramedHeader = 255;

// True when `header` frames whatever the fields that change from request to request hold
// (vps_version, round_time, client_type and qstat, each counted at its longest encoding). What
// is left, guid, hardware_id, ciid and qstats, is what a server or the state file can make grow.
// Counted from the fields as they are, without a copy of the header.
bool leavesRoomToFrame(const StrUpyRequestHeader& header);

}  // namespace mrv::strupdate

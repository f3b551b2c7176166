// The message type codes carried in the `type` of a QSTAT: a kind number times 256. Compared as
// whole 32-bit values; any other value (0 included) is an engine command.
#pragma once

#include <cstdint>

namespace mrv::strupdate {

enum QstatType : int32_t {
  QSTAT_NONE = 256,
  QSTAT_SHUTUP = 512,
  QSTAT_REJECT = 768,
  QSTAT_ECHO = 1024,
  QSTAT_UPDATE = 1280,
  QSTAT_PROXY = 1536,
  QSTAT_WAKEUP = 1792,
  QSTAT_NOP = 3840,
};

}  // namespace mrv::strupdate

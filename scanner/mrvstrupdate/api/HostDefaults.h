// The default server hosts and port. Compiled-in values (CMake cache variables), replaced by
// the environment variables MRVSTRUPDATE_UPDATE_HOST, MRVSTRUPDATE_ZRC_HOST and
// MRVSTRUPDATE_PORT when they are set. Read once, when the library is loaded; the texts live for
// the whole process.
#pragma once

#include <cstdint>

namespace mrv::strupdate {

struct HostDefaults {
  const char* updateHost;         // ASCII
  const char* remoteControlHost;  // ASCII
  uint16_t port;                  // 80 unless MRVSTRUPDATE_PORT names another
};

// The values read at load time.
const HostDefaults& hostDefaults();
// Reads the environment now; the load hook calls it once.
void loadHostDefaults();

}  // namespace mrv::strupdate

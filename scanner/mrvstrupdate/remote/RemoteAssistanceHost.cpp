#include "remote/RemoteAssistanceHost.h"

namespace mrv::strupdate {

// The module host is not built yet: without it no remote-control channel can start.
bool startRemoteAssistance() { return false; }

void unloadRemoteAssistance() {}

void refreshRemoteControlSettings() {}

}  // namespace mrv::strupdate

// Hosts the product's remote-assistance module (mrvZra.dll in the program folder): loads and
// initialises it, registers the service launcher, and starts its server on wake-up event 1.
// Process-wide; every operation is serialised by the host's own lock, so no entry point is
// called after its module was released, whichever threads race.
#pragma once

namespace mrv::strupdate {

// Loads (once) and initialises the module; true when it is ready for a remote-control session.
bool startRemoteAssistance();
// Forgets the entry points and releases the module; nothing when none is loaded.
void unloadRemoteAssistance();
// Starts the module's server with the account from the settings, when enabled.
void refreshRemoteControlSettings();

}  // namespace mrv::strupdate

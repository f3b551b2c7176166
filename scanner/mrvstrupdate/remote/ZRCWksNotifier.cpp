#include "remote/ZRCWksNotifier.h"

namespace mrv::strupdate {

// The module's events that the library has no use for.
void ZRCWksNotifier::OnEventB(int32_t) {}

void ZRCWksNotifier::OnEventC(int32_t) {}

void ZRCWksNotifier::OnEventD() {}

void ZRCWksNotifier::OnVncServerStarted() {}

void ZRCWksNotifier::OnVncServerStopped() {}

void ZRCWksNotifier::OnEventE(int32_t, int32_t) {}

}  // namespace mrv::strupdate

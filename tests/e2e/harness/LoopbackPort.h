// The port every scripted server of a test process listens on. One per process: the library
// reads MRVSTRUPDATE_PORT when it is loaded, and should dlclose leave it loaded, the next test
// must still find its server there. The port is free on 127.0.0.1, 127.0.0.2 and 127.0.0.3 when
// chosen, so fail-over tests can put servers on all three.
#pragma once

namespace mrv::test::e2e {

// 0 when no such port was found.
int sharedLoopbackPort();

}  // namespace mrv::test::e2e

// The threads of the test process, as the kernel counts them (Linux), for tests that check that
// threads a library left behind have ended.
#pragma once

#include <chrono>
#include <cstddef>

namespace mrv::test {

size_t processThreadCount();
// processThreadCount() once a first thread has been started and joined: a sanitizer runtime may
// start a helper thread of its own with the first thread of the process, and that one stays.
size_t settledThreadCount();
// Waits until at most `count` threads are left; false when `limit` passes first. Polls: nothing
// announces the end of another component's thread.
bool waitForThreadCount(size_t count, std::chrono::milliseconds limit);

}  // namespace mrv::test

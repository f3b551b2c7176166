/*
 * Checks that a WakeDescriptor can wake a socket wait: it turns readable when signalled and stays
 * so until cleared, also when the signal comes from another thread.
 */
#include "mrv/platform/WakeDescriptor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "mrv/platform/Env.h"

namespace mrv::platform {
namespace {

// True only if the wait reports this one descriptor, and as readable; a timeout or an error gives
// false.
bool readable(const WakeDescriptor& wake, uint32_t timeoutMs) {
  SocketWatch watch{wake.descriptor(), kSocketReadable, 0};
  return Env::defaultEnv()->waitForSockets(&watch, 1, timeoutMs) == 1 &&
         watch.ready == kSocketReadable;
}

TEST(WakeDescriptor, IsReadableExactlyWhileSignalled) {
  WakeDescriptor wake;
  ASSERT_TRUE(wake.valid());
  EXPECT_FALSE(readable(wake, 0));
  wake.signal();
  wake.signal();
  EXPECT_TRUE(readable(wake, 0));
  // One clear undoes any number of signals.
  wake.clear();
  EXPECT_FALSE(readable(wake, 0));
  wake.clear();  // clearing an unsignalled descriptor neither blocks nor fails
  EXPECT_FALSE(readable(wake, 0));
}

TEST(WakeDescriptor, WakesASelectInProgressFromAnotherThread) {
  WakeDescriptor wake;
  const auto started = std::chrono::steady_clock::now();
  std::thread signaller([&] { wake.signal(); });
  EXPECT_TRUE(readable(wake, 5000));
  signaller.join();
  // Below the 5 s limit, so a wait that merely ran out cannot pass.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

}  // namespace
}  // namespace mrv::platform

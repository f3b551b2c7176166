#include "mrv/platform/WakeDescriptor.h"

#include <gtest/gtest.h>
#include <sys/select.h>

#include <chrono>
#include <thread>

namespace mrv::platform {
namespace {

bool readable(const WakeDescriptor& wake, int timeoutMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(wake.descriptor(), &set);
  timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  return ::select(wake.descriptor() + 1, &set, nullptr, nullptr, &timeout) == 1;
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
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

}  // namespace
}  // namespace mrv::platform

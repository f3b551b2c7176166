/*
 * Fills the low descriptor numbers by opening /dev/null many times, after raising the soft limit
 * if needed. Holding is all or nothing: when one open fails, those already opened are closed and
 * the list is left empty.
 */
#include "support/DescriptorBallast.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace mrv::test {

namespace {

bool allowDescriptors(rlim_t count) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= count) return true;
  if (limit.rlim_max < count) return false;
  limit.rlim_cur = count;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace

DescriptorBallast::DescriptorBallast(int count) {
  if (count <= 0 || !allowDescriptors(static_cast<rlim_t>(count) * 2)) return;
  descriptors_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) break;
    descriptors_.push_back(descriptor);
  }
  if (descriptors_.size() == static_cast<size_t>(count)) return;
  for (const int descriptor : descriptors_) ::close(descriptor);
  descriptors_.clear();
}

DescriptorBallast::~DescriptorBallast() {
  for (const int descriptor : descriptors_) ::close(descriptor);
}

// POSIX open takes the lowest free number, so closing the probe leaves that same number for the
// next open in the process.
int DescriptorBallast::nextDescriptor() {
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe >= 0) ::close(probe);
  return probe;
}

}  // namespace mrv::test

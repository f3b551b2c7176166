#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "mrv/platform/WakeDescriptor.h"

namespace mrv::platform {

WakeDescriptor::WakeDescriptor() : descriptor_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeDescriptor::~WakeDescriptor() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void WakeDescriptor::signal() {
  if (descriptor_ < 0) return;
  const uint64_t one = 1;
  // A full counter already reads as signalled, so a failed write loses nothing.
  [[maybe_unused]] const ssize_t written = ::write(descriptor_, &one, sizeof one);
}

void WakeDescriptor::clear() {
  if (descriptor_ < 0) return;
  uint64_t value = 0;
  [[maybe_unused]] const ssize_t read = ::read(descriptor_, &value, sizeof value);
}

}  // namespace mrv::platform

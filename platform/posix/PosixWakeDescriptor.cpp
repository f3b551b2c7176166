#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "mrv/platform/WakeDescriptor.h"

namespace mrv::platform {

// eventfd's -1 for a failure is kNoSocket.
WakeDescriptor::WakeDescriptor() : descriptor_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeDescriptor::~WakeDescriptor() {
  if (valid()) ::close(static_cast<int>(descriptor_));
}

void WakeDescriptor::signal() {
  if (!valid()) return;
  const uint64_t one = 1;
  // A full counter already reads as signalled, so a failed write loses nothing.
  [[maybe_unused]] const ssize_t written = ::write(static_cast<int>(descriptor_), &one, sizeof one);
}

void WakeDescriptor::clear() {
  if (!valid()) return;
  uint64_t value = 0;
  [[maybe_unused]] const ssize_t read = ::read(static_cast<int>(descriptor_), &value, sizeof value);
}

}  // namespace mrv::platform

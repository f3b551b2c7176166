#include "OwnedLock.h"

#include "mrv/platform/Thread.h"

namespace mrv::cmnbs {

OwnedLock::OwnedLock() : section_(new platform::CriticalSection) {}

OwnedLock::~OwnedLock() {
  if (depth_ > 0) (void)section_.release();
}

bool OwnedLock::enter() {
  section_->enter();
  if (closed_.load()) {
    section_->leave();
    return false;
  }
  owner_.store(platform::currentThreadId());
  ++depth_;
  return true;
}

bool OwnedLock::leave() {
  if (!heldByCaller()) return false;
  if (--depth_ == 0) owner_.store(0);
  section_->leave();
  return true;
}

void OwnedLock::close() {
  closed_.store(true);
  while (leave()) {
  }
}

// Only the holder stores its own id, so no other thread can find its own id here.
bool OwnedLock::heldByCaller() const {
  return owner_.load() == platform::currentThreadId();
}

}  // namespace mrv::cmnbs

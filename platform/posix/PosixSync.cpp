#include "mrv/platform/Sync.h"

#include <chrono>

namespace mrv::platform {

void CriticalSection::enter() {
  mutex_.lock();
}

bool CriticalSection::tryEnter() {
  return mutex_.try_lock();
}

void CriticalSection::leave() {
  mutex_.unlock();
}

void Event::release() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = true;
  changed_.notify_one();
}

void Event::pulse() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A release nobody has waited for yet is dropped too: the event ends up not signalled.
  signalled_ = false;
  ++pulseGeneration_;
  changed_.notify_all();
}

int32_t Event::wait(uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t generation = pulseGeneration_;
  auto woken = [&] { return signalled_ || pulseGeneration_ != generation; };
  if (milliseconds == kWaitForever) {
    changed_.wait(lock, woken);
  } else if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), woken)) {
    return kWaitTimedOut;
  }
  // A pulse leaves nothing behind; a release is consumed by the wait it ends.
  if (pulseGeneration_ == generation) signalled_ = false;
  return 0;
}

}  // namespace mrv::platform

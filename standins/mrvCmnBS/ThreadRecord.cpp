/*
 * Passes a thread from its starter to its stopper; thread_ is stored before the signal, so take
 * never reads it early.
 */
#include "ThreadRecord.h"

namespace mrv::cmnbs {

void ThreadRecord::attach(std::unique_ptr<platform::Thread> thread) {
  thread_ = std::move(thread);
  attached_.release();
}

std::unique_ptr<platform::Thread> ThreadRecord::take() {
  attached_.wait(platform::kWaitForever);
  return std::move(thread_);
}

}  // namespace mrv::cmnbs

#include "StatusRelay.h"

namespace mrv::host {

StatusRelay& StatusRelay::instance() {
  static StatusRelay* relay = new StatusRelay;
  return *relay;
}

void StatusRelay::callback(int32_t status) {
  StatusRelay& relay = instance();
  relay.lastValue_.store(status);
  relay.calls_.fetch_add(1);
  relay.wake_.signal();
}

StatusRelay::Report StatusRelay::take() {
  // Cleared before reading: a callback that lands in between wakes the loop once more.
  wake_.clear();
  return Report{lastValue_.load(), calls_.load()};
}

}  // namespace mrv::host

/*
 * Takes an engine through create, load and initialise, stopping at the first failing step, and
 * passes pulses to the resulting handle.
 */
#include "EngineHandle.h"

#include "host/mrvEngLdr.h"

namespace mrv::test {

namespace {

// What the library asks for when it loads and initialises the engine.
constexpr uint32_t kLoadModules = 32;
constexpr uint32_t kInitializeFlags = 0x40000;

}  // namespace

EngineHandle::EngineHandle() : handle_(avldrCreateHandle(0)), created_(handle_) {
  int32_t result = avldrLoadModule(handle_, kLoadModules, 0);
  // Initialising gets handle_ by address and a failure zeroes it, so created_ keeps the first
  // handle for the destructor to close.
  if (result == 0) result = avworkInitialize(0, 0, kInitializeFlags, 0, 0, 0, 0, &handle_);
  if (result != 0) handle_ = 0;
}

EngineHandle::~EngineHandle() {
  avldrCloseModule(created_, 0, 0);
}

int32_t EngineHandle::insert(const std::string& pulse) const {
  return avscanInsertNewPulse(handle_, reinterpret_cast<const uint8_t*>(pulse.data()),
                              static_cast<uint32_t>(pulse.size()), 0);
}

}  // namespace mrv::test

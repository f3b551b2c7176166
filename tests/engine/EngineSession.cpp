/*
 * Opens one module through an EngineApi and keeps its handle only when create, load and initialise
 * all succeed. After a failure handle_ stays 0, openResult_ holds the code, and a module that was
 * created is already closed.
 */
#include "EngineSession.h"

namespace mrv::test {

EngineSession::EngineSession(const EngineApi& api) : api_(api) {
  const uint32_t created = api_.createHandle(0);
  if (!created) {
    openResult_ = kNoHandle;
    return;
  }
  uint32_t handle = created;
  openResult_ = api_.loadModule(handle, kLoadModules, 0);
  if (!openResult_) openResult_ = api_.initialize(0, 0, kInitializeFlags, 0, 0, 0, 0, &handle);
  // Initialise can write the handle, so success also needs it unchanged; a zeroed or different one
  // ends as kNoHandle.
  if (!openResult_ && handle == created) {
    handle_ = handle;
    return;
  }
  if (!openResult_) openResult_ = kNoHandle;
  api_.closeModule(created, 0, 0);
}

EngineSession::~EngineSession() {
  close();
}

void EngineSession::close() {
  if (handle_) api_.closeModule(handle_, 0, 0);
  // Zeroing turns a second close, such as the destructor's after an explicit one, into a no-op.
  handle_ = 0;
}

AvPulsesInfo EngineSession::pulsesInfo() const {
  AvPulsesInfo info{};
  info.size = sizeof info;
  EXPECT_EQ(api_.getPulsesInfo(handle_, &info, 0), MRV_RUNTIME_OK);
  return info;
}

int32_t EngineSession::insert(const std::string& pulse) const {
  return api_.insertNewPulse(handle_, reinterpret_cast<const uint8_t*>(pulse.data()),
                             static_cast<uint32_t>(pulse.size()), 0);
}

}  // namespace mrv::test

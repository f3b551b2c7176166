// An engine module of the real stand-in, opened as the library opens one (create, load,
// initialise) and closed on destruction. One thread at a time.
#pragma once

#include <cstdint>
#include <string>

namespace mrv::test {

class EngineHandle {
 public:
  EngineHandle();
  ~EngineHandle();
  EngineHandle(const EngineHandle&) = delete;
  EngineHandle& operator=(const EngineHandle&) = delete;

  // 0 when a step failed.
  uint32_t handle() const { return handle_; }
  int32_t insert(const std::string& pulse) const;

 private:
  uint32_t handle_ = 0;
  uint32_t created_ = 0;
};

}  // namespace mrv::test

// A module loaded by a test through the platform layer, as another part of the product would
// have it loaded, and released on destruction. Test thread only.
#pragma once

#include <cstdint>
#include <string>

#include "mrv/platform/Env.h"

namespace mrv::test {

class LoadedModule {
 public:
  explicit LoadedModule(const std::string& path);
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // kPlatformOk once loaded, else the load's error.
  int32_t result() const { return result_; }

 private:
  platform::ModuleHandle module_ = nullptr;
  int32_t result_;
};

}  // namespace mrv::test

/*
 * Holds one platform-layer load for an object's lifetime, keeping both handle and result code from
 * the constructor.
 */
#include "LoadedModule.h"

#include "mrv/platform/Text.h"

namespace mrv::test {

LoadedModule::LoadedModule(const std::string& path)
    : result_(platform::Env::defaultEnv()->loadModule(platform::utf8ToUtf16(path), &module_)) {}

LoadedModule::~LoadedModule() {
  // A failed load leaves the handle null, so there is nothing to free.
  if (module_) platform::Env::defaultEnv()->freeModule(module_);
}

}  // namespace mrv::test

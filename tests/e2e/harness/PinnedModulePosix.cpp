/*
 * Opens the library with dlopen and keeps either its handle or the dlerror text; lookup and
 * closing act only on a non-null handle.
 */
#include <dlfcn.h>

#include "PinnedModule.h"

namespace mrv::test::e2e {

PinnedModule::PinnedModule(const std::string& path) {
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle_) return;
  const char* why = ::dlerror();
  error_ = why ? why : "dlopen failed";
}

PinnedModule::~PinnedModule() {
  if (handle_) ::dlclose(handle_);
}

void* PinnedModule::symbol(const char* name) const {
  return handle_ ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace mrv::test::e2e

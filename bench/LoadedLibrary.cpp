/*
 * Opens the shared library and resolves its exports, reporting the first problem as text.
 */
#include "LoadedLibrary.h"

#include <dlfcn.h>

namespace mrv::bench {

bool LoadedLibrary::load(const std::string& path, std::string& error) {
  // RTLD_NOW makes an unresolved function fail here, with a message, and not at its first call
  // during a measurement.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : "cannot open " + path;
    return false;
  }
  const std::string missing = resolve(handle_);
  if (!missing.empty()) error = "the library has no export " + missing;
  return missing.empty();
}

}  // namespace mrv::bench

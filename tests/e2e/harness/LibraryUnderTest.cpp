#include "LibraryUnderTest.h"

#include <dlfcn.h>

namespace mrv::test::e2e {

LibraryUnderTest::LibraryUnderTest(const std::string& path) {
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle_) {
    const char* why = ::dlerror();
    error_ = why ? why : "dlopen failed";
    return;
  }
  const std::string missing = resolve(handle_);
  if (!missing.empty()) {
    error_ = "no export " + missing;
    ::dlclose(handle_);
    handle_ = nullptr;
  }
}

LibraryUnderTest::~LibraryUnderTest() {
  if (!handle_) return;
  deinitialize();
  ::dlclose(handle_);
}

LibraryStatus LibraryUnderTest::status() const {
  LibraryStatus status;
  status.result = getStatus(&status.active, &status.lastPulseTime, &status.enginePulseCount,
                            &status.pulsesInserted, 0);
  return status;
}

}  // namespace mrv::test::e2e

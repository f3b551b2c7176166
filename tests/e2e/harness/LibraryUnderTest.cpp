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
  resolve(initialize, "InitializeStrUpdate");
  resolve(deinitialize, "DeinitializeStrUpdate");
  resolve(startRemoteControlChannel, "mrvStrStartZRCChannel");
  resolve(update, "mrvStrUpdate");
  resolve(finish, "mrvStrUpdateFinish");
  resolve(vpsUpdated, "mrvStrVPSUpdated");
  resolve(getStatus, "mrvStrGetStatus");
  resolve(connect, "mrvStrConnect");
  if (!error_.empty()) {
    ::dlclose(handle_);
    handle_ = nullptr;
  }
}

LibraryUnderTest::~LibraryUnderTest() {
  if (!handle_) return;
  deinitialize();
  ::dlclose(handle_);
}

template <typename Function>
void LibraryUnderTest::resolve(Function& function, const char* name) {
  function = reinterpret_cast<Function>(::dlsym(handle_, name));
  if (!function) error_ += std::string(error_.empty() ? "" : ", ") + "no export " + name;
}

LibraryStatus LibraryUnderTest::status() const {
  LibraryStatus status;
  status.result = getStatus(&status.active, &status.lastPulseTime, &status.enginePulseCount,
                            &status.pulsesInserted, 0);
  return status;
}

}  // namespace mrv::test::e2e

/*
 * Opens the descriptor in the constructor and closes it in the destructor, with one pair of bodies
 * per platform, each using only its own member. If the open fails, the object still exists and
 * valid() says so, so a test has to ask before relying on it.
 */
#include "LeakyDescriptor.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <string>

#include "EnvTestHelpers.h"

namespace mrv::test {

#ifdef _WIN32
LeakyDescriptor::LeakyDescriptor(const TempFolder& folder) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const std::u16string path = windowsPath(folder.file("mrv-inherit-probe"));
  handle_ = ::CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (valid()) {
    // The handle's value goes out as a decimal number, since a started program can't otherwise
    // tell which handle to look for.
    named_.emplace("MRV_INHERIT_PROBE", std::to_string(reinterpret_cast<uintptr_t>(handle_)));
  }
}

LeakyDescriptor::~LeakyDescriptor() {
  if (valid()) ::CloseHandle(handle_);
}

bool LeakyDescriptor::valid() const {
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null.
  return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr;
}
#else
LeakyDescriptor::LeakyDescriptor(const TempFolder&) : descriptor_(::open("/dev/null", O_RDONLY)) {}

LeakyDescriptor::~LeakyDescriptor() {
  if (valid()) ::close(descriptor_);
}

bool LeakyDescriptor::valid() const {
  return descriptor_ >= 0;
}
#endif

}  // namespace mrv::test

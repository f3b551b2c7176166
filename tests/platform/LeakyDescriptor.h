// A descriptor that a started program would inherit unless startProcess keeps it back: one
// opened without close-on-exec; on Windows an inheritable handle of a file named
// mrv-inherit-probe, whose value the argv recorder finds in MRV_INHERIT_PROBE. Closed on
// destruction. Test thread only.
#pragma once

#include <optional>

#include "support/TempFolder.h"

namespace mrv::test {

class LeakyDescriptor {
 public:
  explicit LeakyDescriptor(const TempFolder& folder);
  ~LeakyDescriptor();
  LeakyDescriptor(const LeakyDescriptor&) = delete;
  LeakyDescriptor& operator=(const LeakyDescriptor&) = delete;

  bool valid() const;

 private:
  void* handle_ = nullptr;  // Windows
  int descriptor_ = -1;     // POSIX
  std::optional<ScopedEnv> named_;
};

}  // namespace mrv::test

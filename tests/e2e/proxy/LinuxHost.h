// The Linux machine the proxy programs run on, as the test program sees it: the program itself
// on Linux; under wine, the Linux side behind wine, reached through its file name mapping. The
// proxies get Linux paths for the files the test makes in its (Windows) folders. Thread-safe.
#pragma once

#include <optional>
#include <string>

namespace mrv::test::e2e {

class LinuxHost {
 public:
  // False on Windows without wine: there are no Linux programs to run.
  static bool available();
  // The Linux path of `path` (one of the test's); nullopt when it has none.
  static std::optional<std::string> path(const std::string& path);
  // The path under which the test opens the Linux file `linuxPath`; nullopt when it has none.
  static std::optional<std::string> testPath(const std::string& linuxPath);
  // Whether programs started from the test run as root (they must then be told whom to run as).
  static bool runsAsRoot();
};

}  // namespace mrv::test::e2e

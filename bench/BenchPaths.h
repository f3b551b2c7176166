// Where the bench finds its programs and libraries by default: beside the running executable
// (bin/) and in the build's lib/ folder; and the text of the files its children write.
// Stateless; thread-safe.
#pragma once

#include <string>

namespace mrv::bench {

class BenchPaths {
 public:
  // The running executable.
  static std::string self();
  // `relative` taken from the executable's folder ("strupdate-server", "../lib/x.so").
  static std::string beside(const std::string& relative);
  // `path` unless empty, else beside(relative).
  static std::string orBeside(const std::string& path, const std::string& relative);
  // All of a file; empty when it cannot be read.
  static std::string fileText(const std::string& path);
};

}  // namespace mrv::bench

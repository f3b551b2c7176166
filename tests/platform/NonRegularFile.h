// A file the Env tests expect to be refused as not regular, and whose open must not block: a
// FIFO; on Windows a named pipe waiting for a client. Gone on destruction. Test thread only.
#pragma once

#include <string>

#include "support/TempFolder.h"

namespace mrv::test {

class NonRegularFile {
 public:
  NonRegularFile(const TempFolder& folder, const std::string& name);
  ~NonRegularFile();
  NonRegularFile(const NonRegularFile&) = delete;
  NonRegularFile& operator=(const NonRegularFile&) = delete;

  // The path in the library's form; empty when the file could not be made.
  const std::u16string& path() const { return path_; }

 private:
  std::u16string path_;
  void* pipe_ = nullptr;  // the server end of the pipe on Windows
};

}  // namespace mrv::test

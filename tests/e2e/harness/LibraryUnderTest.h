// The library under test, loaded by path rather than linked: it reads the server host and port
// from the environment when it is loaded, so the test sets them first. On ELF it is opened with
// RTLD_NOW | RTLD_LOCAL and still binds to the test executable's exported engine double and
// interposers, which come first in the lookup; on Windows (mrvstrupdate.dll, beside the
// stand-ins it imports) the doubles reach it through its patched import table (PinnedModule.h).
//
// The destructor calls DeinitializeStrUpdate and gives the handle back, but the library stays
// loaded (RTLD_NODELETE; a pinned module on Windows): what it keeps for the whole process (its
// default host texts, libcurl's and OpenSSL's global state) stays reachable for the leak
// checker, and a second load in the same process finds it as it was (same environment: the port
// is the process's, see LoopbackPort.h). CTest runs every case in a process of its own, so there
// each case meets a fresh load.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/ExportTable.h"

namespace mrv::test::e2e {

class PinnedModule;

struct LibraryStatus {
  int32_t result = -1;
  int32_t active = -1;
  uint64_t lastPulseTime = 0;
  uint32_t enginePulseCount = 0;
  uint32_t pulsesInserted = 0;
};

class LibraryUnderTest : public strupdate::ExportTable {
 public:
  explicit LibraryUnderTest(const std::string& path);
  ~LibraryUnderTest();
  LibraryUnderTest(const LibraryUnderTest&) = delete;
  LibraryUnderTest& operator=(const LibraryUnderTest&) = delete;

  // False when the library or one of its exports could not be found; error() says why.
  bool loaded() const { return module_ != nullptr; }
  const std::string& error() const { return error_; }

  // mrvStrGetStatus in blocking mode, every value asked for.
  LibraryStatus status() const;

 private:
  std::unique_ptr<PinnedModule> module_;
  std::string error_;
};

}  // namespace mrv::test::e2e

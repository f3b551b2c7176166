// Replaces DSA_FileVerify in the test executable: the library code under test calls this
// definition, which forwards to the stand-in's (doubles/ReplacedDefinition.h; on Windows the
// imports of modules loaded later are patched by reset()). It records every call and can answer
// without checking, or run a hook after a check that passed. Thread-safe; the hook runs without
// the interposer's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mrv::test {

struct FileVerifyCall {
  std::string path;  // UTF-8
  uint32_t reserved1;
  uint32_t flags;
  uint32_t reserved2;
  uint32_t reserved3;
  int32_t result;
};

class FileVerifyInterposer {
 public:
  static FileVerifyInterposer& instance();

  // Back to forwarding every call, records cleared, no hook.
  void reset();
  // Every call answers `result` without the real check (nullopt: check again).
  void forceResult(std::optional<int32_t> result);
  // Runs after each real check that passed, before the answer goes back.
  void afterPassedCheck(std::function<void()> hook);
  std::vector<FileVerifyCall> calls() const;

  int32_t verify(const char16_t* path, uint32_t reserved1, uint32_t flags, uint32_t reserved2,
                 uint32_t reserved3);

 private:
  mutable std::mutex mutex_;
  std::optional<int32_t> forced_;
  std::function<void()> hook_;
  std::vector<FileVerifyCall> calls_;
};

}  // namespace mrv::test

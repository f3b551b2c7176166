// A module loaded by path for the rest of the process: giving it back never unmaps it. On ELF it
// is opened with dlopen(RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE); on Windows with LoadLibraryEx by
// its full path (it finds the modules it imports beside itself first) and pinned
// (GetModuleHandleEx with GET_MODULE_HANDLE_EX_FLAG_PIN), and the import patches of the test
// doubles (ImportPatcher) are applied to it, as symbol binding applies the executable's
// definitions to a dlopen'ed library. Not thread-safe; symbol() is, once loaded.
#pragma once

#include <string>

namespace mrv::test::e2e {

class PinnedModule {
 public:
  explicit PinnedModule(const std::string& path);
  // Gives back the reference the constructor took; the module stays loaded.
  ~PinnedModule();
  PinnedModule(const PinnedModule&) = delete;
  PinnedModule& operator=(const PinnedModule&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  // Why the load failed; empty when it did not.
  const std::string& error() const { return error_; }
  // The module's export `name`, or null.
  void* symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace mrv::test::e2e

/*
 * Takes over DSA_FileVerify for the whole program. The exported C function at the end hands its
 * call to one process-wide object, which copies the current settings, answers with the forced
 * result or asks the replaced definition, and then adds the arguments and the answer to a list.
 * Tests choose the behaviour before the code under test runs and read the list afterwards. One
 * mutex guards the settings and the list.
 */
#include "FileVerifyInterposer.h"

#include "doubles/ReplacedDefinition.h"
#include "host/mrvCmnOS.h"
#include "mrv/platform/Text.h"
#if defined(_WIN32)
#include "doubles/ImportPatcher.h"
#endif

namespace mrv::test {

namespace {

typedef int32_t (*FileVerifyProc)(const char16_t*, uint32_t, uint32_t, uint32_t, uint32_t);

FileVerifyProc realFileVerify() {
  // Looked up once. A null result is kept as well, and verify() then answers 0.
  static const FileVerifyProc real =
      replacedDefinition("mrvCmnOS.dll", "DSA_FileVerify", &::DSA_FileVerify);
  return real;
}

#if defined(_WIN32)
// Modules linked with the program are patched before main, as symbol binding does on ELF.
[[maybe_unused]] const bool redirectedAtStart = (realFileVerify(), true);
#endif

}  // namespace

FileVerifyInterposer& FileVerifyInterposer::instance() {
  // Never deleted, so a call made while statics are being destroyed still finds a live object.
  static FileVerifyInterposer* const interposer = new FileVerifyInterposer;
  return *interposer;
}

void FileVerifyInterposer::reset() {
#if defined(_WIN32)
  // A library loaded since the start imports the stand-in's definition until patched.
  realFileVerify();
  ImportPatcher::refresh();
#endif
  std::lock_guard<std::mutex> lock(mutex_);
  forced_.reset();
  hook_ = nullptr;
  calls_.clear();
}

void FileVerifyInterposer::forceResult(std::optional<int32_t> result) {
  std::lock_guard<std::mutex> lock(mutex_);
  forced_ = result;
}

void FileVerifyInterposer::afterPassedCheck(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<FileVerifyCall> FileVerifyInterposer::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

int32_t FileVerifyInterposer::verify(const char16_t* path, uint32_t reserved1, uint32_t flags,
                                     uint32_t reserved2, uint32_t reserved3) {
  std::optional<int32_t> forced;
  std::function<void()> hook;
  {
    // Only copies are used after this block. The real check and the hook run unlocked, so a hook
    // may call reset() or calls() without deadlocking on this non-recursive mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    forced = forced_;
    hook = hook_;
  }
  int32_t result = 0;
  if (forced) {
    result = *forced;
  } else {
    FileVerifyProc real = realFileVerify();
    result = real ? real(path, reserved1, flags, reserved2, reserved3) : 0;
    // A forced result never gets here, so it does not run the hook.
    if (result && hook) hook();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded after the hook: calls() read inside a hook does not yet contain the current call.
  calls_.push_back(FileVerifyCall{platform::utf16ToUtf8(platform::toText(path)), reserved1, flags,
                                  reserved2, reserved3, result});
  return result;
}

}  // namespace mrv::test

extern "C" MRV_RUNTIME_API int32_t DSA_FileVerify(const char16_t* path, uint32_t reserved1,
                                                  uint32_t flags, uint32_t reserved2,
                                                  uint32_t reserved3) {
  // No exception may cross the C boundary. One thrown by a hook becomes 0, the same answer as a
  // failed check, and leaves no record.
  try {
    return mrv::test::FileVerifyInterposer::instance().verify(path, reserved1, flags, reserved2,
                                                              reserved3);
  } catch (...) {
    return 0;
  }
}

// The folder, hardware-id and signature functions of libmrvCmnOS.so. No exception leaves them.
#include "FileVerifier.h"
#include "HardwareId.h"
#include "InternedTexts.h"
#include "MarvoFolders.h"
#include "host/mrvCmnOS.h"
#include "mrv/platform/Text.h"

using mrv::standin::InternedTexts;
using mrv::standin::MarvoFolders;

extern "C" {

MRV_RUNTIME_API const char16_t* fsGetMarvoProgramPath(void) {
  try {
    const std::optional<std::u16string> folder = MarvoFolders::program();
    // The interned copy is returned because `folder` is destroyed on return. Null means either a
    // variable set to nothing or an exception; the caller cannot tell which.
    return folder ? InternedTexts::intern(*folder) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

MRV_RUNTIME_API const char16_t* fsGetMarvoDataPath(void) {
  try {
    // An empty data folder comes back as a pointer to an empty string, not as null, so callers
    // have to test for both, as engineFolder does.
    return InternedTexts::intern(MarvoFolders::data());
  } catch (...) {
    return nullptr;
  }
}

MRV_RUNTIME_API const char16_t* fsGetMarvoLogPath(void) {
  try {
    return InternedTexts::intern(MarvoFolders::log());
  } catch (...) {
    return nullptr;
  }
}

MRV_RUNTIME_API int32_t GetProgramModulePath(const char16_t* fileName, char16_t* buffer,
                                             uint32_t capacity) {
  if (!fileName || !buffer) return MRV_RUNTIME_INVALID_PARAMETER;
  try {
    const std::optional<std::u16string> folder = MarvoFolders::program();
    if (!folder) return MRV_RUNTIME_PATH_NOT_FOUND;
    const std::u16string path = *folder + u"\\" + fileName;
    // `capacity` counts char16_t units including the terminator: a path of 10 units needs 11. When
    // it does not fit, the caller gets an empty string, not a cut-off path.
    if (path.size() >= capacity) {
      if (capacity > 0) buffer[0] = u'\0';
      return MRV_RUNTIME_BUFFER_TOO_SMALL;
    }
    path.copy(buffer, path.size());
    buffer[path.size()] = u'\0';
    return MRV_RUNTIME_OK;
  } catch (...) {
    // `buffer` was checked before the try, but `capacity` may still be 0, and then not even the
    // terminator may be written.
    if (capacity > 0) buffer[0] = u'\0';
    return MRV_RUNTIME_OUT_OF_MEMORY;
  }
}

MRV_RUNTIME_API int32_t GetHardwareId(uint32_t /*reserved*/, uint8_t* buffer) {
  if (!buffer) return MRV_RUNTIME_INVALID_PARAMETER;
  try {
    return mrv::standin::HardwareId::read(buffer);
  } catch (...) {
    return MRV_RUNTIME_OUT_OF_MEMORY;
  }
}

MRV_RUNTIME_API int32_t DSA_FileVerify(const char16_t* path, uint32_t /*reserved1*/,
                                       uint32_t /*flags*/, uint32_t /*reserved2*/,
                                       uint32_t /*reserved3*/) {
  // The result is a yes or no, not a status code: 1 means verified, and 0 covers a missing path, a
  // failed check and an exception alike.
  if (!path || !*path) return 0;
  try {
    return mrv::standin::FileVerifier::verify(mrv::platform::nativePath(path)) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"

/*
 * Checks a file's signature by reading the key and then the file into memory, each under its own
 * size limit, and passing both to the trailer check. The first failure ends the chain, so without
 * a readable key the file is not read.
 */
#include "FileVerifier.h"

#include <stdlib.h>

#include "common/FileStore.h"
#include "common/SignatureTrailer.h"
#include "host/HostTypes.h"
#include "mrv/platform/MachineFacts.h"

namespace mrv::standin {

namespace {

// A PEM public key is a few hundred bytes.
constexpr uint64_t kMaxKeyFileBytes = 64 * 1024;

}  // namespace

std::string FileVerifier::trustedKeyPath() {
  const char* chosen = ::getenv("MARVO_TRUSTED_KEY");
  // An empty variable counts as unset.
  return chosen && *chosen ? std::string(chosen) : platform::defaultTrustedKeyPath();
}

bool FileVerifier::verify(const std::string& path) {
  std::string key;
  std::string file;
  return readRegularFile(trustedKeyPath(), kMaxKeyFileBytes, &key) == MRV_RUNTIME_OK &&
         readRegularFile(path, kMaxFileBytes, &file) == MRV_RUNTIME_OK &&
         SignatureTrailer::verify(file, key);
}

}  // namespace mrv::standin

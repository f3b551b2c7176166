#include "FileVerifier.h"

#include <stdlib.h>

#include "common/FileStore.h"
#include "common/SignatureTrailer.h"
#include "host/HostTypes.h"

namespace mrv::standin {

std::string FileVerifier::trustedKeyPath() {
  const char* chosen = ::getenv("MARVO_TRUSTED_KEY");
  return chosen && *chosen ? chosen : "/etc/marvo/trusted-key.pem";
}

bool FileVerifier::verify(const std::string& path) {
  std::string key;
  std::string file;
  return readWholeFile(trustedKeyPath(), &key) == MRV_RUNTIME_OK &&
         readWholeFile(path, &file) == MRV_RUNTIME_OK && SignatureTrailer::verify(file, key);
}

}  // namespace mrv::standin

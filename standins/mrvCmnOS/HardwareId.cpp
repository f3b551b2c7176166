#include "HardwareId.h"

#include <openssl/evp.h>
#include <stdlib.h>
#include <algorithm>

#include "common/FileStore.h"
#include "host/HostTypes.h"

namespace mrv::standin {

namespace {

std::string trimmed(const std::string& text) {
  constexpr const char* kSpace = " \t\r\n\v\f";
  const size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

}  // namespace

std::vector<std::string> HardwareId::candidateFiles() {
  const char* chosen = ::getenv("MARVO_MACHINE_ID_FILE");
  if (chosen && *chosen) return {chosen};
  return {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

int32_t HardwareId::read(uint8_t* out) {
  for (const std::string& file : candidateFiles()) {
    std::string contents;
    if (readWholeFile(file, &contents) != MRV_RUNTIME_OK) continue;
    const std::string id = trimmed(contents);
    if (id.empty()) continue;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(id.data(), id.size(), digest, &size, EVP_sha256(), nullptr) != 1 ||
        size != kSize) {
      return MRV_RUNTIME_OUT_OF_MEMORY;
    }
    std::copy(digest, digest + kSize, out);
    return MRV_RUNTIME_OK;
  }
  return MRV_RUNTIME_FILE_NOT_FOUND;
}

}  // namespace mrv::standin

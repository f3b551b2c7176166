/*
 * Reduces the machine's id text to a fixed-size digest. Sources are trimmed before they are
 * judged, so a trailing newline does not alter the id and a blank source is passed over. An empty
 * string means that no id was found, and read() stops there instead of hashing it, as that digest
 * would be the same on every such machine.
 */
#include "HardwareId.h"

#include <stdlib.h>

#include "common/Crypto.h"
#include "common/FileStore.h"
#include "host/HostTypes.h"
#include "mrv/platform/MachineFacts.h"

namespace mrv::standin {

namespace {

std::string trimmed(const std::string& text) {
  constexpr const char* kSpace = " \t\r\n\v\f";
  const size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string::npos) return std::string();
  // For " ab\n" begin is 1 and the last kept index is 2, giving 2 - 1 + 1 = 2 characters.
  return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

}  // namespace

std::vector<std::string> HardwareId::candidateFiles() {
  const char* chosen = ::getenv("MARVO_MACHINE_ID_FILE");
  if (chosen && *chosen) return {chosen};
  return platform::machineIdFiles();
}

// The first id text that is not blank: a chosen file's alone, else the registry's, else the
// system files'.
std::string HardwareId::machineIdText() {
  const char* chosen = ::getenv("MARVO_MACHINE_ID_FILE");
  if (!(chosen && *chosen)) {
    const std::string guid = trimmed(platform::machineGuid());
    if (!guid.empty()) return guid;
  }
  for (const std::string& file : candidateFiles()) {
    std::string contents;
    if (readWholeFile(file, &contents) != MRV_RUNTIME_OK) continue;
    const std::string id = trimmed(contents);
    if (!id.empty()) return id;
  }
  return std::string();
}

int32_t HardwareId::read(uint8_t* out) {
  const std::string id = machineIdText();
  if (id.empty()) return MRV_RUNTIME_FILE_NOT_FOUND;
  return Crypto::sha256(id, out) ? MRV_RUNTIME_OK : MRV_RUNTIME_OUT_OF_MEMORY;
}

}  // namespace mrv::standin

// The machine's 32-byte hardware id: SHA-256 of its machine id text, trimmed. The text comes
// from the file named by MARVO_MACHINE_ID_FILE when that is set (and only from there), else on
// Windows the registry's MachineGuid, else /etc/machine-id, else /var/lib/dbus/machine-id.
// Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mrv::standin {

class HardwareId {
 public:
  static constexpr size_t kSize = 32;

  // Fills out[kSize]. MRV_RUNTIME_FILE_NOT_FOUND, out untouched, when no candidate file can
  // be read or holds only white space.
  static int32_t read(uint8_t* out);

 private:
  static std::vector<std::string> candidateFiles();
  static std::string machineIdText();
};

}  // namespace mrv::standin

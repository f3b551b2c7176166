// The product's folders, from MARVO_PROGRAM_PATH, MARVO_DATA_PATH and MARVO_LOG_PATH (UTF-8)
// or their defaults, read anew on every call. Safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace mrv::standin {

class MarvoFolders {
 public:
  // UTF-16 with '/' as written in the variable; trailing separators removed.
  static std::optional<std::u16string> program();  // nullopt when set but empty
  static std::u16string data();                    // may be empty when set but empty
  static std::u16string log();

  // The native path of a profile file: absolute paths as they are, others in the data
  // folder. Empty when `file` is empty or relative while the data folder is empty.
  static std::string profilePath(const std::u16string& file);

 private:
  // The variable's value with trailing '/' and '\\' removed (a lone root kept); nullopt
  // when unset.
  static std::optional<std::u16string> fromEnvironment(const char* variable);
};

}  // namespace mrv::standin

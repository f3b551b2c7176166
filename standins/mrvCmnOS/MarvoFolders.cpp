/*
 * Resolves folders from environment variables or platform defaults, and places relative profile
 * names under the data folder. Unset and empty are kept apart throughout: an unset variable
 * selects the default, while an empty one stays an empty folder, which program() reports as
 * nullopt and profilePath() as an empty path for relative names.
 */
#include "MarvoFolders.h"

#include <stdlib.h>

#include "mrv/platform/FileStore.h"
#include "mrv/platform/MachineFacts.h"
#include "mrv/platform/Text.h"

namespace mrv::standin {

std::optional<std::u16string> MarvoFolders::fromEnvironment(const char* variable) {
  const char* value = ::getenv(variable);
  if (!value) return std::nullopt;
  std::u16string folder = platform::utf8ToUtf16(value);
  // "/opt/m//" becomes "/opt/m". Stopping at one character keeps "/" from becoming empty, which
  // callers treat as no folder.
  while (folder.size() > 1 && (folder.back() == u'/' || folder.back() == u'\\')) {
    folder.pop_back();
  }
  return folder;
}

std::optional<std::u16string> MarvoFolders::program() {
  const std::optional<std::u16string> folder = fromEnvironment("MARVO_PROGRAM_PATH");
  if (!folder) return platform::utf8ToUtf16(platform::defaultProgramFolder());
  if (folder->empty()) return std::nullopt;
  return folder;
}

std::u16string MarvoFolders::data() {
  return fromEnvironment("MARVO_DATA_PATH")
      .value_or(platform::utf8ToUtf16(platform::defaultDataFolder()));
}

std::u16string MarvoFolders::log() {
  return fromEnvironment("MARVO_LOG_PATH")
      .value_or(platform::utf8ToUtf16(platform::defaultLogFolder()));
}

std::string MarvoFolders::profilePath(const std::u16string& file) {
  const std::string path = platform::nativePath(file);
  if (path.empty() || platform::isAbsolutePath(path)) return path;
  const std::u16string folder = data();
  if (folder.empty()) return std::string();
  return platform::nativePath(folder) + "/" + path;
}

}  // namespace mrv::standin

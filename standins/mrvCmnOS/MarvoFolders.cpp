#include "MarvoFolders.h"

#include <stdlib.h>

#include "mrv/platform/Text.h"

namespace mrv::standin {

std::optional<std::u16string> MarvoFolders::fromEnvironment(const char* variable) {
  const char* value = ::getenv(variable);
  if (!value) return std::nullopt;
  std::u16string folder = platform::utf8ToUtf16(value);
  while (folder.size() > 1 && (folder.back() == u'/' || folder.back() == u'\\')) {
    folder.pop_back();
  }
  return folder;
}

std::optional<std::u16string> MarvoFolders::program() {
  const std::optional<std::u16string> folder = fromEnvironment("MARVO_PROGRAM_PATH");
  if (!folder) return std::u16string(u"/opt/marvo");
  if (folder->empty()) return std::nullopt;
  return folder;
}

std::u16string MarvoFolders::data() {
  return fromEnvironment("MARVO_DATA_PATH").value_or(u"/var/opt/marvo");
}

std::u16string MarvoFolders::log() {
  return fromEnvironment("MARVO_LOG_PATH").value_or(u"/var/log/marvo");
}

std::string MarvoFolders::profilePath(const std::u16string& file) {
  const std::string path = platform::nativePath(file);
  if (path.empty() || path.front() == '/') return path;
  const std::u16string folder = data();
  if (folder.empty()) return std::string();
  return platform::nativePath(folder) + "/" + path;
}

}  // namespace mrv::standin

#include "EnvTestHelpers.h"

#include <dlfcn.h>

#include <sstream>
#include <thread>

#include "mrv/platform/Text.h"
#include "support/TempFolder.h"

namespace mrv::test {

std::u16string windowsPath(const std::string& path) {
  std::u16string wide = platform::utf8ToUtf16(path);
  for (char16_t& c : wide) {
    if (c == u'/') c = u'\\';
  }
  return wide;
}

std::optional<std::string> waitForFile(const std::string& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (FILE* probe = ::fopen(path.c_str(), "rb")) {
      ::fclose(probe);
      return readFileBytes(path);
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<RecordedRun> parseRecord(const std::string& contents) {
  std::istringstream in(contents);
  RecordedRun run;
  std::string pid;
  if (!std::getline(in, pid) || !std::getline(in, run.inheritedDescriptors)) return std::nullopt;
  run.processId = std::stoi(pid);
  for (std::string argument; std::getline(in, argument, '\0');) run.arguments.push_back(argument);
  return run;
}

bool moduleIsLoaded(const std::string& path) {
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (module) ::dlclose(module);
  return module != nullptr;
}

std::string baseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

}  // namespace mrv::test

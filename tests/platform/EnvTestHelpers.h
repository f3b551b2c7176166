// Shared pieces of the Env tests: paths in the library's form, and reading what the
// argv recorder (ArgvRecorder.cpp) wrote.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mrv::test {

// The path as the library passes it: UTF-16 with backslashes for separators.
std::u16string windowsPath(const std::string& path);

// The file's contents once another process has put it in place, or nullopt after `limit`.
// Polls: the started program is not waited for by design.
std::optional<std::string> waitForFile(const std::string& path, std::chrono::milliseconds limit);

// What one run of the argv recorder saw.
struct RecordedRun {
  int32_t processId = 0;
  std::string inheritedDescriptors;  // space-separated, empty when none
  std::vector<std::string> arguments;
};
std::optional<RecordedRun> parseRecord(const std::string& contents);

// True when the dynamic loader has the module at `path` loaded; takes no reference.
bool moduleIsLoaded(const std::string& path);

std::string baseName(const std::string& path);

}  // namespace mrv::test

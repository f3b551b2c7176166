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
// What the argv recorder wrote to `output`, once it is there (within `limit`).
std::optional<RecordedRun> waitForRecord(const std::string& output,
                                         std::chrono::milliseconds limit);

// True when the dynamic loader has the module at `path` loaded; takes no reference.
bool moduleIsLoaded(const std::string& path);

#ifdef _WIN32
// Waits (up to `limit`) for the process `processId` to end, so that its program file can be
// deleted: Windows keeps a running program's file.
void waitForProcessEnd(int32_t processId, std::chrono::milliseconds limit);
#endif

// Whether a descriptor from openExecutable is open, and whether a started program gets it.
bool descriptorIsOpen(int descriptor);
bool descriptorPassesToPrograms(int descriptor);

// A device: not a regular file, and endless to read.
#ifdef _WIN32
constexpr char16_t kDevicePath[] = u"\\\\.\\NUL";
#else
constexpr char16_t kDevicePath[] = u"\\dev\\zero";
#endif

// A module every process has loaded from its start, named in another case than its file, and a
// symbol it exports.
#ifdef _WIN32
constexpr char16_t kLoadedAtStart[] = u"KERNEL32.dll";
constexpr char kLoadedAtStartSymbol[] = "GetProcAddress";
#else
constexpr char16_t kLoadedAtStart[] = u"LIBC.so.6";
constexpr char kLoadedAtStartSymbol[] = "malloc";
#endif

std::string baseName(const std::string& path);

}  // namespace mrv::test

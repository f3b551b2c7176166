/*
 * Gives the tests their files and settings: it locates built modules and the service, writes
 * inputs and reads back what was recorded. Reading a service record is split in two, one function
 * that parses whatever is there and one that repeats it until a process identifier turns up.
 */
#include "RemoteTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "host/mrvProperty.h"
#include "mrv/platform/Text.h"
#include "support/TempFolder.h"

namespace mrv::test {

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(std::filesystem::u8path(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines,
                                           const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    // A line shorter than the prefix compares unequal, and an empty prefix matches every line.
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  }
  return found;
}

std::string moduleFolder(const std::string& variant) {
  return std::string(MRV_REMOTE_MODULES) + "/" + variant;
}

std::string modulePath(const std::string& variant, const std::string& fileName) {
  return moduleFolder(variant) + "/" + fileName;
}

std::string serviceBinary() {
  return MRV_REMOTE_SERVICE;
}

void setSetting(const std::string& key, const std::string& value) {
  const std::u16string wideKey = platform::utf8ToUtf16(key);
  const std::u16string wideValue = platform::utf8ToUtf16(value);
  // ASSERT_EQ returns from this function only; the calling test goes on unless it checks for a
  // fatal failure.
  ASSERT_EQ(0, mrv::settings::SetProperty(wideKey.c_str(), wideValue.c_str())) << key;
}

void writeExecutable(const std::string& to, const std::string& contents) {
  writeFileBytes(to, contents);
  using std::filesystem::perms;
  // With an error code the call does not throw, so a failure is reported with the path.
  std::error_code error;
  std::filesystem::permissions(std::filesystem::u8path(to),
                               perms::owner_all | perms::group_read | perms::group_exec |
                                   perms::others_read | perms::others_exec,
                               error);
  ASSERT_FALSE(error) << to << ": " << error.message();
}

ServiceRecord readServiceRecord(const std::string& path) {
  const std::string bytes = readFileBytes(path);
  ServiceRecord record;
  const size_t firstEnd = bytes.find('\n');
  // When the first search found nothing, adding 1 to npos wraps to 0; the second search then finds
  // nothing either.
  const size_t secondEnd = bytes.find('\n', firstEnd + 1);
  // The pid stays empty, which waitForServiceRecord takes as "not there yet".
  if (firstEnd == std::string::npos || secondEnd == std::string::npos) return record;
  record.pid = bytes.substr(0, firstEnd);
  // For "41\n0 1\n" followed by the arguments, the line ends are at 2 and 6, so this takes 3
  // characters from position 3, "0 1", and the arguments start at 7.
  record.inheritedDescriptors = bytes.substr(firstEnd + 1, secondEnd - firstEnd - 1);
  for (size_t start = secondEnd + 1; start < bytes.size();) {
    const size_t end = bytes.find('\0', start);
    // Each argument ends with a zero byte, so an empty one is kept, while a tail without its zero
    // byte is dropped.
    if (end == std::string::npos) break;
    record.argv.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return record;
}

std::optional<ServiceRecord> waitForServiceRecord(const std::string& path,
                                                  std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    ServiceRecord record = readServiceRecord(path);
    if (!record.pid.empty()) return record;
    // Comes after the read, so the file is tried at least once whatever the limit.
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace mrv::test

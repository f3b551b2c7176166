// Helpers of the remote-assistance tests: record files, the built test modules and service,
// settings and the service's argv record.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace mrv::test {

// The lines of a text file, without their line ends; empty when the file is missing.
std::vector<std::string> readLines(const std::string& path);
// Lines of `lines` that start with `prefix`.
std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines,
                                           const std::string& prefix);

// The folder of a built test module variant ("zra-full", "zra-no-set-server", "zra-no-abort",
// "mvui-full", "mvui-no-vnc").
std::string moduleFolder(const std::string& variant);
std::string modulePath(const std::string& variant, const std::string& fileName);
// The built test service (an unsigned copy of the argv recorder).
std::string serviceBinary();

// Stores a setting through the settings stand-in (a path key such as
// "marvocfg://marvo5/Common/EnableZRC", or "store1/servers/ZRCServerURL"); fails the test when
// it cannot.
void setSetting(const std::string& key, const std::string& value);

// Writes `contents` to `to` and makes it executable.
void writeExecutable(const std::string& to, const std::string& contents);

// What the test service recorded: its pid, the descriptors it inherited, its argv.
struct ServiceRecord {
  std::string pid;
  std::string inheritedDescriptors;
  std::vector<std::string> argv;
};
ServiceRecord readServiceRecord(const std::string& path);
// Polls (bounded) until `path` holds a whole record. A record appears complete or not at all,
// but where it is replaced by a move (several services at once) an open may fail while the move
// runs (Windows), so a failed read is tried again. Nullopt when none was read within `limit`.
std::optional<ServiceRecord> waitForServiceRecord(
    const std::string& path, std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

}  // namespace mrv::test

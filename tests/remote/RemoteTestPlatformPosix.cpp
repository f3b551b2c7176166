/*
 * Answers the platform questions with permission bits, special files and a forked child. Questions
 * that matter only on Windows get constant answers.
 */
#include "RemoteTestPlatform.h"

#include <sys/stat.h>
#include <unistd.h>

#include "support/BoundedChild.h"

namespace mrv::test {

bool letOthersWriteFolder(const std::string& folder, bool allowed) {
  // Taking the right back sets 0755, not the mode the folder had before.
  return ::chmod(folder.c_str(), allowed ? 0777 : 0755) == 0;
}

bool heldExecutableIsLocked() {
  return false;
}

bool reachesTheHeldService(const std::string& checkedPath, const std::string&) {
  // The service's own path is not needed: a descriptor path cannot lead to a file put at that name
  // later.
  return checkedPath.rfind("/proc/self/fd/", 0) == 0;
}

const char* noEmptyVariableReason() {
  return nullptr;
}

const char* noSpecialFilesReason() {
  return nullptr;
}

bool makeFifo(const std::string& path) {
  return ::mkfifo(path.c_str(), 0755) == 0;
}

bool makeLinkToEndlessDevice(const std::string& path) {
  return ::symlink("/dev/zero", path.c_str()) == 0;
}

bool waitUntilProgramsEnded(const std::string&, std::chrono::milliseconds) {
  return true;
}

std::optional<int> runBounded(std::function<int()> body, size_t memoryLimit,
                              std::chrono::milliseconds limit) {
  return BoundedChild(std::move(body), memoryLimit).run(limit);
}

}  // namespace mrv::test

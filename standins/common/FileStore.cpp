/*
 * Reads and replaces whole files through the platform layer, adding argument checks, the creation
 * of missing parent folders and a lock for read-modify-write cycles. replaceFile does not lock by
 * itself, so a caller that bases new contents on old ones must do both the read and the replace
 * inside withFileLock.
 */
#include "FileStore.h"

#include <limits>
#include <mutex>
#include <optional>

#include "host/HostTypes.h"
#include "mrv/platform/Env.h"
#include "mrv/platform/FileStore.h"

namespace mrv::standin {

int32_t readWholeFile(const std::string& path, std::string* contents) {
  if (path.empty() || !contents) return MRV_RUNTIME_INVALID_PARAMETER;
  return platform::readFileBounded(path, std::numeric_limits<uint64_t>::max(), false, contents);
}

int32_t readRegularFile(const std::string& path, uint64_t limit, std::string* contents) {
  if (path.empty() || !contents) return MRV_RUNTIME_INVALID_PARAMETER;
  return platform::readFileBounded(path, limit, true, contents);
}

int32_t makeFolders(const std::string& path) {
  return platform::createFolders(path);
}

int32_t replaceFile(const std::string& path, const std::string& contents,
                    const platform::ReplaceOptions& options) {
  if (path.empty()) return MRV_RUNTIME_INVALID_PARAMETER;
  const int32_t replaced = platform::replaceFileAtomically(path, contents, options);
  // The folders are made only when missing, not checked before every save.
  if (replaced != platform::kPlatformFileNotFound && replaced != platform::kPlatformPathNotFound) {
    return replaced;
  }
  // Reached only when the first attempt reported a missing file or path. The save is retried once
  // after the parent is made; a path without a parent keeps the first error.
  const std::string parent = platform::parentFolder(path);
  if (parent.empty()) return replaced;
  const int32_t made = makeFolders(parent);
  if (made != MRV_RUNTIME_OK) return made;
  return platform::replaceFileAtomically(path, contents, options);
}

// One mutex serves all paths, so actions on different files also wait for each other. It is not
// recursive: an action must not call withFileLock again.
int32_t withFileLock(const std::string& path, const std::function<int32_t()>& action) {
  // The file lock does not exclude threads of one process, hence the mutex.
  static std::mutex processLock;
  std::lock_guard<std::mutex> guard(processLock);
  const std::string lockPath = path + ".lock";
  // Held in an optional so that the lock can be built a second time once the parent folder exists.
  std::optional<platform::FileLock> lock(std::in_place, lockPath);
  const std::string parent = platform::parentFolder(path);
  if (!lock->locked() && !parent.empty() && makeFolders(parent) == MRV_RUNTIME_OK) {
    lock.emplace(lockPath);
  }
  // Without the lock file other processes could interleave their writes with ours.
  if (!lock->locked()) return MRV_RUNTIME_ACCESS_DENIED;
  return action();
}

}  // namespace mrv::standin

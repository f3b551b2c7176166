// Whole-file access for the stand-ins' own files: read, and replace atomically under a lock
// that serialises writers across threads and processes. Paths are native (UTF-8, '/'; on
// Windows '\\' too). The system calls are the platform layer's (mrv/platform/FileStore.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "mrv/platform/FileStore.h"

namespace mrv::standin {

// A file above the limit of readRegularFile (the Windows ERROR_FILE_TOO_LARGE).
constexpr int32_t kFileTooLarge = 223;

// Runtime result codes (host/HostTypes.h): 0, MRV_RUNTIME_FILE_NOT_FOUND, ...ACCESS_DENIED.
int32_t readWholeFile(const std::string& path, std::string* contents);

// Reads a regular file of at most `limit` bytes. Anything else is refused without blocking or
// reading on: MRV_RUNTIME_ACCESS_DENIED for a FIFO, a device or a folder, kFileTooLarge for a
// file that is (or grows) larger.
int32_t readRegularFile(const std::string& path, uint64_t limit, std::string* contents);

// Writes `contents` to a temporary file beside `path` and renames it over `path`, so readers see
// the old or the new file, never a part. Creates missing parent folders. A replaced file keeps
// its mode and, where the process may give it away (root), its owner and group (on Windows its
// access list); a new one is 0600. The temporary is "<path>.mrv-save.XXXXXX" and holds a lock
// (flock; LockFileEx on Windows) for as long as it exists, so one that nobody holds is left over
// from a save that died midway: a save that sweeps first removes those in its folder, and only
// those. By default nothing is synced (options: platform::ReplaceOptions).
int32_t replaceFile(const std::string& path, const std::string& contents,
                    const platform::ReplaceOptions& options = platform::ReplaceOptions());

// Runs `action` while holding an exclusive lock for `path` (a process-wide mutex and a file
// lock on `path` + ".lock"), so read-modify-write cycles of several threads or processes do not
// lose each other's changes. Returns the action's result, or MRV_RUNTIME_ACCESS_DENIED (without
// running it) when the lock file cannot be locked. Exceptions from the action pass through.
int32_t withFileLock(const std::string& path, const std::function<int32_t()>& action);

// Creates the folder and its missing parents. 0 when it exists afterwards.
int32_t makeFolders(const std::string& path);

}  // namespace mrv::standin

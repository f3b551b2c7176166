// File services of the runtime stand-ins: whole-file reads, atomic replaces, cross-process file
// locks, folders and their entries. Paths are native (UTF-8; '/' is a separator everywhere,
// '\\' too on Windows). Results are the platform error codes of Env.h. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mrv::platform {

// Reads the file to its end; kPlatformFileTooLarge as soon as it holds more than `limit` bytes.
// With `regularOnly` anything but a regular file (a FIFO, a device, a folder) is refused with
// kPlatformAccessDenied, without blocking.
int32_t readFileBounded(const std::string& path, uint64_t limit, bool regularOnly,
                        std::string* contents);

// Writes `contents` to a temporary file beside `path` and moves it over `path`, so readers see
// the old or the new file, never a part. The parent folder must exist. A replaced file keeps
// its mode and, where the process may give it away, its owner and group; a new one is private
// to its owner. The temporary "<path>.mrv-save.XXXXXX" stays locked for as long as it exists,
// so one that nobody holds is left over from a save that died midway: each replace first
// removes those in its folder, and only those.
int32_t replaceFileAtomically(const std::string& path, const std::string& contents);

// Appends `text` to the file, creating it when missing; appends of several threads or processes
// do not mix. kPlatformPathNotFound when its folder
// is missing.
int32_t appendToFile(const std::string& path, const std::string& text);

// Creates the folder and its missing parents. kPlatformOk when it exists afterwards.
int32_t createFolders(const std::string& path);

// The names in the folder (without "." and ".."). kPlatformFileNotFound when it is missing.
int32_t listFolder(const std::string& path, std::vector<std::string>* names);

// True when anything (also a dangling link) is at `path`.
bool pathExists(const std::string& path);
// The last modification of the file, in seconds since 1970; false when it cannot be read.
bool modificationTime(const std::string& path, int64_t* seconds);
void removeFile(const std::string& path);

// The folder part of `path` ("" for a bare name; a root stays itself).
std::string parentFolder(const std::string& path);
// True for a path that does not depend on the current folder: "/x" on POSIX; "C:\x", "\\server\x"
// (and their '/' forms) on Windows.
bool isAbsolutePath(const std::string& path);

// An exclusive lock on a lock file that excludes other processes (not other threads of this
// one), held for the object's life. Created (and the file with it) on the calling thread.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool locked() const { return locked_; }

 private:
  intptr_t file_;
  bool locked_ = false;
};

}  // namespace mrv::platform

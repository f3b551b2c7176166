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

// What a replace does besides the move.
struct ReplaceOptions {
  // Syncs the file once, after the move: at return its contents and its new name are on the
  // disk (an fsync of a file commits its rename on ext4, XFS and btrfs; FlushFileBuffers on
  // Windows). Otherwise nothing is synced: a crash of the process loses nothing, a power loss
  // may bring back the old file.
  bool durable = false;
  // First removes the temporaries that saves which died midway left in the folder (it reads
  // the whole folder: a caller with large folders sweeps them itself, once).
  bool sweepFolder = true;
};

// Writes `contents` to a temporary file beside `path` and moves it over `path`, so readers see
// the old or the new file, never a part. The parent folder must exist. A replaced file keeps
// its mode and, where the process may give it away, its owner and group; a new one is private
// to its owner. The temporary "<path>.mrv-save.XXXXXX" stays locked for as long as it exists,
// so one that nobody holds is left over from a save that died midway. A durable replace whose
// sync fails returns the error with the new file already in place.
int32_t replaceFileAtomically(const std::string& path, const std::string& contents,
                              const ReplaceOptions& options = ReplaceOptions());

// Removes the temporaries of replaces that died midway in `folder`, and only those: one that a
// replace still holds stays.
void removeAbandonedTemporaries(const std::string& folder);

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
struct FileFacts {
  uint64_t size = 0;
  int64_t modified = 0;  // the last modification, seconds since 1970
};
// The size and time of the file (links followed); false when it cannot be read.
bool fileFacts(const std::string& path, FileFacts* facts);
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

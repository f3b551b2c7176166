#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "mrv/platform/Env.h"
#include "mrv/platform/FileStore.h"

namespace mrv::platform {

namespace {

int32_t errorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return kPlatformFileNotFound;
    case ENOTDIR:
      return kPlatformPathNotFound;
    case ENOMEM:
      return kPlatformOutOfMemory;
    default:
      return kPlatformAccessDenied;
  }
}

// Reads to the end; kPlatformFileTooLarge as soon as more than `limit` bytes came.
int32_t readOpenFile(int fd, uint64_t limit, std::string* contents) {
  std::string data;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errorFromErrno(errno);
    if (n == 0) break;
    if (static_cast<uint64_t>(n) > limit - data.size()) return kPlatformFileTooLarge;
    data.append(chunk, static_cast<size_t>(n));
  }
  *contents = std::move(data);
  return kPlatformOk;
}

bool writeAll(int fd, const std::string& contents) {
  size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

constexpr char kTemporaryInfix[] = ".mrv-save.";
constexpr size_t kTemporaryInfixLength = sizeof kTemporaryInfix - 1;
constexpr char kTemporaryTemplate[] = "XXXXXX";
constexpr size_t kTemporaryTemplateLength = sizeof kTemporaryTemplate - 1;
// A new temporary is lost to a sweep only in the moment between its creation and its lock.
constexpr int kTemporaryAttempts = 8;

bool isTemporaryName(const char* name) {
  const size_t length = std::strlen(name);
  if (length <= kTemporaryInfixLength + kTemporaryTemplateLength) return false;
  const char* infix = name + length - kTemporaryTemplateLength - kTemporaryInfixLength;
  return std::strncmp(infix, kTemporaryInfix, kTemporaryInfixLength) == 0;
}

bool sameFile(int fd, const std::string& path) {
  struct stat open {};
  struct stat named {};
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void lockExclusively(int fd) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// Removes the temporary at `path` unless a save still holds it: its lock then fails.
void removeIfAbandoned(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, path)) ::unlink(path.c_str());
  ::close(fd);
}

// Saves killed midway leave their temporaries; the next save in the folder clears them.
void removeAbandonedTemporaries(const std::string& folder) {
  DIR* entries = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!entries) return;
  const std::string prefix = folder.empty() ? "" : folder == "/" ? "/" : folder + "/";
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(entries)) {
    if (isTemporaryName(entry->d_name)) found.push_back(prefix + entry->d_name);
  }
  ::closedir(entries);
  for (const std::string& path : found) removeIfAbandoned(path);
}

// A new temporary beside `path`, locked while the descriptor stays open; -1 (errno set) when
// none can be made.
int createTemporary(const std::string& path, std::string* temporary) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    std::string name = path + kTemporaryInfix + kTemporaryTemplate;
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    lockExclusively(fd);
    // Another save's sweep may have removed it before the lock was ours.
    if (sameFile(fd, name)) {
      *temporary = std::move(name);
      return fd;
    }
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

// The replaced file's mode, and its owner and group as far as the process may give them away
// (only root may); a new file keeps mkostemp's 0600.
void takeOverOwnerAndMode(int fd, const std::string& path) {
  struct stat replaced {};
  if (::stat(path.c_str(), &replaced) != 0) return;
  const bool ownerKept = ::fchown(fd, replaced.st_uid, replaced.st_gid) == 0 ||
                         ::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) == 0;
  static_cast<void>(ownerKept);
  // After the owner: a change of owner clears the set-id bits.
  ::fchmod(fd, replaced.st_mode & 07777);
}

}  // namespace

int32_t readFileBounded(const std::string& path, uint64_t limit, bool regularOnly,
                        std::string* contents) {
  // Without O_NONBLOCK the open of a FIFO would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0));
  if (fd < 0) return errorFromErrno(errno);
  struct stat info {};
  int32_t result = kPlatformOk;
  if (!regularOnly) {
    result = readOpenFile(fd, limit, contents);
  } else if (::fstat(fd, &info) != 0) {
    result = errorFromErrno(errno);
  } else if (!S_ISREG(info.st_mode)) {
    result = kPlatformAccessDenied;
  } else if (static_cast<uint64_t>(info.st_size) > limit) {
    result = kPlatformFileTooLarge;
  } else {
    result = readOpenFile(fd, limit, contents);
  }
  ::close(fd);
  return result;
}

int32_t replaceFileAtomically(const std::string& path, const std::string& contents) {
  removeAbandonedTemporaries(parentFolder(path));
  std::string temporary;
  const int fd = createTemporary(path, &temporary);
  if (fd < 0) return errorFromErrno(errno);
  takeOverOwnerAndMode(fd, path);
  const bool written = writeAll(fd, contents) && ::fsync(fd) == 0;
  const int writeError = errno;
  int32_t result = kPlatformOk;
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    result = errorFromErrno(written ? errno : writeError);
    ::unlink(temporary.c_str());
  }
  // Only now: the lock must last as long as the temporary's name.
  ::close(fd);
  return result;
}

int32_t appendToFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return errno == ENOENT ? kPlatformPathNotFound : errorFromErrno(errno);
  const bool written = writeAll(fd, text);
  ::close(fd);
  return written ? kPlatformOk : kPlatformAccessDenied;
}

int32_t createFolders(const std::string& path) {
  if (path.empty()) return kPlatformInvalidParameter;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    return S_ISDIR(info.st_mode) ? kPlatformOk : kPlatformPathNotFound;
  }
  const std::string parent = parentFolder(path);
  if (!parent.empty() && parent != path) {
    const int32_t result = createFolders(parent);
    if (result != kPlatformOk) return result;
  }
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return errorFromErrno(errno);
  return kPlatformOk;
}

int32_t listFolder(const std::string& path, std::vector<std::string>* names) {
  DIR* folder = ::opendir(path.c_str());
  if (!folder) return errno == ENOENT ? kPlatformFileNotFound : kPlatformAccessDenied;
  names->clear();
  while (const dirent* entry = ::readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names->push_back(entry->d_name);
    }
  }
  ::closedir(folder);
  return kPlatformOk;
}

bool pathExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool modificationTime(const std::string& path, int64_t* seconds) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  *seconds = info.st_mtime;
  return true;
}

void removeFile(const std::string& path) {
  ::unlink(path.c_str());
}

std::string parentFolder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool isAbsolutePath(const std::string& path) {
  return !path.empty() && path.front() == '/';
}

FileLock::FileLock(const std::string& path)
    : file_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
  locked_ = file_ >= 0 && ::flock(static_cast<int>(file_), LOCK_EX) == 0;
}

FileLock::~FileLock() {
  if (locked_) ::flock(static_cast<int>(file_), LOCK_UN);
  if (file_ >= 0) ::close(static_cast<int>(file_));
}

}  // namespace mrv::platform

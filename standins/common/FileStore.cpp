#include "FileStore.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "host/HostTypes.h"

namespace mrv::standin {

namespace {

int32_t errorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return MRV_RUNTIME_FILE_NOT_FOUND;
    case ENOTDIR:
      return MRV_RUNTIME_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return MRV_RUNTIME_ACCESS_DENIED;
    case ENOMEM:
      return MRV_RUNTIME_OUT_OF_MEMORY;
    default:
      return MRV_RUNTIME_ACCESS_DENIED;
  }
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Reads to the end; kFileTooLarge as soon as more than `limit` bytes came.
int32_t readOpenFile(int fd, uint64_t limit, std::string* contents) {
  std::string data;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errorFromErrno(errno);
    if (n == 0) break;
    if (static_cast<uint64_t>(n) > limit - data.size()) return kFileTooLarge;
    data.append(chunk, static_cast<size_t>(n));
  }
  *contents = std::move(data);
  return MRV_RUNTIME_OK;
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

int32_t readWholeFile(const std::string& path, std::string* contents) {
  if (path.empty() || !contents) return MRV_RUNTIME_INVALID_PARAMETER;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errorFromErrno(errno);
  const int32_t result = readOpenFile(fd, std::numeric_limits<uint64_t>::max(), contents);
  ::close(fd);
  return result;
}

int32_t readRegularFile(const std::string& path, uint64_t limit, std::string* contents) {
  if (path.empty() || !contents) return MRV_RUNTIME_INVALID_PARAMETER;
  // Without O_NONBLOCK the open of a FIFO would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errorFromErrno(errno);
  struct stat info {};
  int32_t result = MRV_RUNTIME_OK;
  if (::fstat(fd, &info) != 0) {
    result = errorFromErrno(errno);
  } else if (!S_ISREG(info.st_mode)) {
    result = MRV_RUNTIME_ACCESS_DENIED;
  } else if (static_cast<uint64_t>(info.st_size) > limit) {
    result = kFileTooLarge;
  } else {
    result = readOpenFile(fd, limit, contents);
  }
  ::close(fd);
  return result;
}

int32_t makeFolders(const std::string& path) {
  if (path.empty()) return MRV_RUNTIME_INVALID_PARAMETER;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    return S_ISDIR(info.st_mode) ? MRV_RUNTIME_OK : MRV_RUNTIME_PATH_NOT_FOUND;
  }
  const std::string parent = parentOf(path);
  if (!parent.empty() && parent != path) {
    const int32_t result = makeFolders(parent);
    if (result != MRV_RUNTIME_OK) return result;
  }
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return errorFromErrno(errno);
  return MRV_RUNTIME_OK;
}

int32_t replaceFile(const std::string& path, const std::string& contents) {
  if (path.empty()) return MRV_RUNTIME_INVALID_PARAMETER;
  const std::string parent = parentOf(path);
  if (!parent.empty()) {
    const int32_t made = makeFolders(parent);
    if (made != MRV_RUNTIME_OK) return made;
  }
  removeAbandonedTemporaries(parent);
  std::string temporary;
  const int fd = createTemporary(path, &temporary);
  if (fd < 0) return errorFromErrno(errno);
  takeOverOwnerAndMode(fd, path);
  const bool written = writeAll(fd, contents) && ::fsync(fd) == 0;
  const int writeError = errno;
  int32_t result = MRV_RUNTIME_OK;
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    result = errorFromErrno(written ? errno : writeError);
    ::unlink(temporary.c_str());
  }
  // Only now: the lock must last as long as the temporary's name.
  ::close(fd);
  return result;
}

namespace {

// Holds the flock for one withFileLock call; released however the action ends.
class LockFile {
 public:
  explicit LockFile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
  }
  ~LockFile() {
    if (locked_) ::flock(fd_, LOCK_UN);
    if (fd_ >= 0) ::close(fd_);
  }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

}  // namespace

int32_t withFileLock(const std::string& path, const std::function<int32_t()>& action) {
  // flock does not exclude threads that share one open file table entry, hence the mutex.
  static std::mutex processLock;
  std::lock_guard<std::mutex> guard(processLock);
  const std::string parent = parentOf(path);
  if (!parent.empty()) makeFolders(parent);
  LockFile lock(path + ".lock");
  // Without the lock file other processes could interleave their writes with ours.
  if (!lock.locked()) return MRV_RUNTIME_ACCESS_DENIED;
  return action();
}

}  // namespace mrv::standin

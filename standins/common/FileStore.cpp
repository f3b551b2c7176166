#include "FileStore.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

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

}  // namespace

int32_t readWholeFile(const std::string& path, std::string* contents) {
  if (path.empty() || !contents) return MRV_RUNTIME_INVALID_PARAMETER;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errorFromErrno(errno);
  std::string data;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return errorFromErrno(error);
    }
    if (n == 0) break;
    data.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  *contents = std::move(data);
  return MRV_RUNTIME_OK;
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
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return errorFromErrno(errno);
  const bool written = writeAll(fd, contents) && ::fsync(fd) == 0;
  const int writeError = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = written ? errno : writeError;
    ::unlink(temporary.c_str());
    return errorFromErrno(error);
  }
  return MRV_RUNTIME_OK;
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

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

// Whether `path` still names the open file; `open` receives the open file's status.
bool sameFile(int fd, const std::string& path, struct stat* open) {
  struct stat named {};
  return ::fstat(fd, open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open->st_dev == named.st_dev && open->st_ino == named.st_ino;
}

void lockExclusively(int fd) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// Removes the temporary at `path` unless a save still holds it: its lock then fails.
void removeIfAbandoned(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  struct stat open {};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, path, &open)) ::unlink(path.c_str());
  ::close(fd);
}

// A new temporary beside `path`, locked while the descriptor stays open, and its status; -1
// (errno set) when none can be made.
int createTemporary(const std::string& path, std::string* temporary, struct stat* created) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    std::string name = path + kTemporaryInfix + kTemporaryTemplate;
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    lockExclusively(fd);
    // Another save's sweep may have removed it before the lock was ours; the name is random,
    // so a link count of 0 says so without a look-up of the name.
    if (::fstat(fd, created) == 0 && created->st_nlink > 0) {
      *temporary = std::move(name);
      return fd;
    }
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

// The replaced file's mode, and its owner and group as far as the process may give them away
// (only root may); a new file keeps mkostemp's 0600. What the temporary already has is left.
void takeOverOwnerAndMode(int fd, const std::string& path, const struct stat& created) {
  struct stat replaced {};
  if (::stat(path.c_str(), &replaced) != 0) return;
  const bool sameOwner = replaced.st_uid == created.st_uid && replaced.st_gid == created.st_gid;
  if (!sameOwner && ::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
    static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid));
  }
  // After the owner: a change of owner clears the set-id bits.
  if (!sameOwner || (replaced.st_mode & 07777) != (created.st_mode & 07777)) {
    ::fchmod(fd, replaced.st_mode & 07777);
  }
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

int32_t replaceFileAtomically(const std::string& path, const std::string& contents,
                              const ReplaceOptions& options) {
  if (options.sweepFolder) removeAbandonedTemporaries(parentFolder(path));
  std::string temporary;
  struct stat created {};
  const int fd = createTemporary(path, &temporary, &created);
  if (fd < 0) return errorFromErrno(errno);
  takeOverOwnerAndMode(fd, path, created);
  const bool written = writeAll(fd, contents);
  const int writeError = errno;
  int32_t result = kPlatformOk;
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    result = errorFromErrno(written ? errno : writeError);
    ::unlink(temporary.c_str());
  } else if (options.durable && ::fsync(fd) != 0) {
    // After the rename, so that one sync writes the name along with the contents.
    result = errorFromErrno(errno);
  }
  // Only now: the lock must last as long as the temporary's name.
  ::close(fd);
  return result;
}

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

bool fileFacts(const std::string& path, FileFacts* facts) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  facts->size = static_cast<uint64_t>(info.st_size);
  facts->modified = info.st_mtime;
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

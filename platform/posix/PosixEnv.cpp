#include "PosixEnv.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <stdexcept>
#include <string>

#include "PosixErrors.h"
#include "PosixProcess.h"
#include "PosixSocketWait.h"
#include "PosixTrustedModule.h"
#include "mrv/platform/Text.h"

namespace mrv::platform {

namespace {

bool writeAll(int fd, const char* data, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t written = ::write(fd, data + done, size - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

// Copies `from` to its end into `to`. The size was checked before, but a file may grow while it
// is copied: past kMaxExecutableBytes the copy stops with kPlatformFileTooLarge.
int32_t copyBounded(int from, int to) {
  char chunk[65536];
  uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(from, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kPlatformReadFault;
    if (n == 0) return kPlatformOk;
    copied += static_cast<uint64_t>(n);
    if (copied > kMaxExecutableBytes) return kPlatformFileTooLarge;
    if (!writeAll(to, chunk, static_cast<size_t>(n))) return kPlatformOutOfMemory;
  }
}

// A read-only, sealed in-memory copy of the open file `file`, close-on-exec.
int32_t sealedCopy(int file, int* descriptor) {
  // The copy is executable whatever the file's mode: keep the file's own verdict.
  struct stat info {};
  if (::fstat(file, &info) != 0 || (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0 ||
      ::faccessat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(file)).c_str(), X_OK, AT_EACCESS) !=
          0) {
    return kPlatformAccessDenied;
  }
  const int memory = ::memfd_create("executable", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (memory < 0) return kPlatformOutOfMemory;
  constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
  int32_t result = copyBounded(file, memory);
  if (result == kPlatformOk &&
      (::fcntl(memory, F_ADD_SEALS, kSeals) != 0 || ::lseek(memory, 0, SEEK_SET) != 0)) {
    result = kPlatformGeneralFailure;
  }
  if (result != kPlatformOk) {
    ::close(memory);
    return result;
  }
  *descriptor = memory;
  return kPlatformOk;
}

// The path as the system takes it. An empty path, or one with a NUL that would cut it short,
// is kPlatformInvalidParameter.
int32_t toSystemPath(const std::u16string& path, std::string* native) {
  if (path.empty() || path.find(u'\0') != std::u16string::npos) return kPlatformInvalidParameter;
  try {
    *native = nativePath(path);
  } catch (const std::bad_alloc&) {
    return kPlatformOutOfMemory;
  }
  return kPlatformOk;
}

// Opens a regular file for reading; `otherwise` for an errno without a counterpart. O_NONBLOCK
// keeps a FIFO from blocking the open; it is cleared again since it means nothing for a
// regular file.
int32_t openRegularFile(const std::string& path, int32_t otherwise, int* descriptor, off_t* size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return posix::platformError(errno, otherwise);
  struct stat info {};
  int32_t result = kPlatformOk;
  if (::fstat(fd, &info) != 0) {
    result = posix::platformError(errno, otherwise);
  } else if (!S_ISREG(info.st_mode)) {
    result = kPlatformAccessDenied;
  } else if (::fcntl(fd, F_SETFL, 0) != 0) {
    result = posix::platformError(errno, otherwise);
  }
  if (result != kPlatformOk) {
    ::close(fd);
    return result;
  }
  *descriptor = fd;
  if (size) *size = info.st_size;
  return kPlatformOk;
}

// Reads to the end rather than trusting the size: files under /proc report 0, and a file may
// grow while it is read.
int32_t readToEnd(int fd, off_t sizeHint, std::string* contents) {
  try {
    std::string data(static_cast<size_t>(sizeHint) + 1, '\0');
    size_t used = 0;
    for (;;) {
      if (used == data.size()) data.resize(data.size() * 2);
      const ssize_t got = ::read(fd, &data[used], data.size() - used);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno == ENOMEM ? kPlatformOutOfMemory : kPlatformReadFault;
      if (got == 0) break;
      used += static_cast<size_t>(got);
    }
    data.resize(used);
    contents->swap(data);
    return kPlatformOk;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return kPlatformOutOfMemory;
}

bool sameNameIgnoringAsciiCase(const char* a, const std::string& b) {
  size_t i = 0;
  const auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  for (; a[i] && i < b.size(); ++i) {
    if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return !a[i] && i == b.size();
}

struct ModuleSearch {
  std::string fileName;
  std::string path;
  bool outOfMemory = false;
};

// Called by dl_iterate_phdr (C) under the loader's lock: copies the path and nothing else.
int matchModule(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<ModuleSearch*>(data);
  const char* path = info->dlpi_name;
  if (!path || !*path) return 0;
  const char* slash = ::strrchr(path, '/');
  if (!sameNameIgnoringAsciiCase(slash ? slash + 1 : path, search->fileName)) return 0;
  try {
    search->path = path;
  } catch (const std::bad_alloc&) {
    search->outOfMemory = true;
  }
  return 1;
}

}  // namespace

Env* Env::defaultEnv() {
  // Never destroyed: threads may still use it while static destructors run.
  static Env* const env = new PosixEnv;
  return env;
}

int32_t PosixEnv::readFile(const std::u16string& path, std::string* contents) {
  if (!contents) return kPlatformInvalidParameter;
  contents->clear();
  std::string native;
  int32_t result = toSystemPath(path, &native);
  int fd = -1;
  off_t size = 0;
  if (result == kPlatformOk) result = openRegularFile(native, kPlatformReadFault, &fd, &size);
  if (result != kPlatformOk) return result;
  result = readToEnd(fd, size, contents);
  ::close(fd);
  return result;
}

int32_t PosixEnv::loadModule(const std::u16string& path, ModuleHandle* module) {
  if (!module) return kPlatformInvalidParameter;
  *module = nullptr;
  std::string native;
  int32_t result = toSystemPath(path, &native);
  std::string trusted;
  if (result == kPlatformOk) result = posix::resolveTrustedModule(native, &trusted);
  if (result != kPlatformOk) return result;
  *module = ::dlopen(trusted.c_str(), RTLD_NOW | RTLD_LOCAL);
  return *module ? kPlatformOk : kPlatformModuleNotFound;
}

ModuleHandle PosixEnv::findLoadedModule(const std::u16string& fileName) {
  if (fileName.empty() || fileName.find(u'\0') != std::u16string::npos) return nullptr;
  try {
    ModuleSearch search;
    search.fileName = utf16ToUtf8(fileName);
    ::dl_iterate_phdr(matchModule, &search);
    if (search.path.empty()) return nullptr;
    // RTLD_NOLOAD only hands out the handle of what is loaded; the dlclose gives back the
    // reference that dlopen took all the same.
    ModuleHandle module = ::dlopen(search.path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module) ::dlclose(module);
    return module;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void* PosixEnv::findSymbol(ModuleHandle module, const char* name) {
  if (!module || !name) return nullptr;
  return ::dlsym(module, name);
}

void PosixEnv::freeModule(ModuleHandle module) {
  if (module) ::dlclose(module);
}

int32_t PosixEnv::openExecutable(const std::u16string& path, int* descriptor) {
  if (!descriptor) return kPlatformInvalidParameter;
  *descriptor = -1;
  std::string native;
  const int32_t result = toSystemPath(path, &native);
  if (result != kPlatformOk) return result;
  int file = -1;
  off_t size = 0;
  const int32_t opened = openRegularFile(native, kPlatformGeneralFailure, &file, &size);
  if (opened != kPlatformOk) return opened;
  if (static_cast<uint64_t>(size) > kMaxExecutableBytes) {
    ::close(file);
    return kPlatformFileTooLarge;
  }
  // The program is copied into a sealed memory file: what a caller checks through the
  // descriptor is then exactly what starts, even if someone rewrites the file in between.
  const int32_t sealed = sealedCopy(file, descriptor);
  ::close(file);
  return sealed;
}

void PosixEnv::closeExecutable(int descriptor) {
  if (descriptor >= 0) ::close(descriptor);
}

std::u16string heldExecutablePath(int descriptor, const std::u16string&) {
  return utf8ToUtf16("/proc/self/fd/" + std::to_string(descriptor));
}

int32_t PosixEnv::startProcess(int descriptor, const std::u16string& commandLine,
                               int32_t* processId) {
  if (descriptor < 0 || commandLine.find(u'\0') != std::u16string::npos) {
    return kPlatformInvalidParameter;
  }
  try {
    std::vector<std::string> arguments;
    for (const std::u16string& argument : splitCommandLine(commandLine)) {
      arguments.push_back(utf16ToUtf8(argument));
    }
    // Programs take argv[0] for granted.
    if (arguments.empty()) arguments.emplace_back();
    return posix::startDetachedProcess(descriptor, arguments, processId);
  } catch (const std::bad_alloc&) {
    return kPlatformOutOfMemory;
  }
}

int PosixEnv::waitForSockets(SocketWatch* sockets, size_t count, uint32_t timeoutMilliseconds) {
  return posix::waitForSockets(sockets, count, timeoutMilliseconds);
}

bool PosixEnv::socketExists(SocketHandle socket) {
  return posix::socketExists(socket);
}

}  // namespace mrv::platform

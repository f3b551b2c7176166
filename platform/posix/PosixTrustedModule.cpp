/*
 * Turns a module path into its real one with realpath, then vets that file and the folders above
 * it by owner and mode bits. lstat is used throughout, so a component that has become a link since
 * the resolution is refused, not followed. The walk climbs from the module's folder to the root
 * and stops at the first refusal; *resolved is written only after the root has passed.
 */
#include "PosixTrustedModule.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "mrv/platform/Env.h"

namespace mrv::platform::posix {

namespace {

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

bool trustedOwner(const struct stat& info) {
  return info.st_uid == 0 || info.st_uid == ::geteuid();
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // "/lib/a.so" gives "/lib", then "/", where the caller's loop ends.
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Whether only trusted users can add, remove or replace names in `folder`.
bool trustedFolder(const std::string& folder, bool holdsTheModule) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !trustedOwner(info)) {
    return false;
  }
  if ((info.st_mode & kWritableByOthers) == 0) return true;
  // Others could plant a module in a sticky folder before ours is there.
  return !holdsTheModule && (info.st_mode & S_ISVTX) != 0;
}

}  // namespace

int32_t resolveTrustedModule(const std::string& path, std::string* resolved) {
  const std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), ::free);
  if (!real) return errno == ENOMEM ? kPlatformOutOfMemory : kPlatformModuleNotFound;
  std::string file(real.get());
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return kPlatformModuleNotFound;
  if (!S_ISREG(info.st_mode) || !trustedOwner(info) || (info.st_mode & kWritableByOthers) != 0) {
    return kPlatformAccessDenied;
  }
  // True for the first folder only: a module directly in a sticky /tmp is refused, one in /tmp/x
  // can pass.
  bool holdsTheModule = true;
  for (std::string folder = parentOf(file);; folder = parentOf(folder)) {
    if (!trustedFolder(folder, holdsTheModule)) return kPlatformAccessDenied;
    if (folder == "/") break;
    holdsTheModule = false;
  }
  *resolved = std::move(file);
  return kPlatformOk;
}

}  // namespace mrv::platform::posix

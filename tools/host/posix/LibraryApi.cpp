/*
 * Locates the streaming-update library and loads it with dlopen. defaultPath() works out a path
 * from the running program's folder, and open() loads a module and passes it to resolve(). The
 * module stays loaded only when resolve() reports nothing missing.
 */
#include "LibraryApi.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace mrv::host {

namespace {

constexpr const char* kLibraryName = "libmrvstrupdate.so";

std::filesystem::path programFolder() {
  std::error_code failed;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
  return failed ? std::filesystem::path() : self.parent_path();
}

}  // namespace

bool LibraryApi::open(const std::string& path, std::string* error) {
  ::dlerror();
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    // dlerror() may return null, and a std::string cannot be built from a null pointer, hence the
    // fallback text.
    const char* reason = ::dlerror();
    *error = "cannot load " + path + ": " + (reason ? reason : "unknown loader error");
    return false;
  }
  const std::string missing = resolve(module);
  const bool all = missing.empty();
  if (!all) {
    *error = path + " is not the streaming-update library: it lacks " + missing;
    ::dlclose(module);
  }
  return all;
}

const char* LibraryApi::fileName() {
  return kLibraryName;
}

std::string LibraryApi::defaultPath() {
  const std::filesystem::path folder = programFolder();
  if (folder.empty()) return kLibraryName;
  // The first readable candidate wins. For a program in /opt/x/bin the second one is /opt/x/lib.
  for (const std::filesystem::path& candidate :
       {folder / ".." / MRV_HOST_LIBDIR / kLibraryName, folder / ".." / "lib" / kLibraryName,
        folder / kLibraryName}) {
    if (::access(candidate.c_str(), R_OK) == 0) return candidate.lexically_normal().string();
  }
  // Having no slash, the bare name makes dlopen search its usual library folders.
  return kLibraryName;
}

void LibraryApi::setEnvironment(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 1);
}

}  // namespace mrv::host

// Started by the startProcess tests. Writes to the file named by MRV_ARGV_RECORD: its pid, a
// line; the descriptors above 2 it inherited, a line; then every argv entry followed by a NUL.
// The file appears complete or not at all.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

std::string inheritedDescriptors() {
  std::string list;
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return "?";
  while (const dirent* entry = ::readdir(folder)) {
    const int fd = ::atoi(entry->d_name);
    if (fd > 2 && fd != ::dirfd(folder))
      list += std::string(list.empty() ? "" : " ") + entry->d_name;
  }
  ::closedir(folder);
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  const char* record = ::getenv("MRV_ARGV_RECORD");
  if (!record) return 2;
  std::string contents = std::to_string(::getpid()) + "\n" + inheritedDescriptors() + "\n";
  for (int i = 0; i < argc; ++i) contents.append(argv[i]).push_back('\0');
  // One part file per process: several runs may record at once.
  const std::string part = std::string(record) + ".part." + std::to_string(::getpid());
  FILE* out = ::fopen(part.c_str(), "wb");
  if (!out) return 3;
  const bool written = ::fwrite(contents.data(), 1, contents.size(), out) == contents.size();
  if (::fclose(out) != 0 || !written) return 4;
  return ::rename(part.c_str(), record) == 0 ? 0 : 5;
}

/*
 * Makes the pipe or FIFO in the constructor and sets path_ only if that worked, so an empty path()
 * is the sign of failure. On Windows the pipe lasts as long as its handle, which the destructor
 * closes; the FIFO is an entry in the folder and needs no handle.
 */
#include "NonRegularFile.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "EnvTestHelpers.h"
#include "mrv/platform/Text.h"

namespace mrv::test {

#ifdef _WIN32
// Pipes live in a namespace of their own; the folder's name keeps this one apart from others.
NonRegularFile::NonRegularFile(const TempFolder& folder, const std::string& name) {
  // A folder C:\tmp\t1 and the name "fifo" give \\.\pipe\t1-fifo.
  const std::string folderName = folder.path().substr(folder.path().find_last_of("\\/") + 1);
  const std::u16string pipe = platform::utf8ToUtf16("\\\\.\\pipe\\" + folderName + "-" + name);
  pipe_ = ::CreateNamedPipeW(reinterpret_cast<const wchar_t*>(pipe.c_str()), PIPE_ACCESS_DUPLEX,
                             PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0,
                             nullptr);
  if (pipe_ != INVALID_HANDLE_VALUE) path_ = pipe;
}

NonRegularFile::~NonRegularFile() {
  if (pipe_ != INVALID_HANDLE_VALUE) ::CloseHandle(pipe_);
}
#else
NonRegularFile::NonRegularFile(const TempFolder& folder, const std::string& name) {
  if (::mkfifo(folder.file(name).c_str(), 0700) == 0) path_ = windowsPath(folder.file(name));
}

NonRegularFile::~NonRegularFile() = default;
#endif

}  // namespace mrv::test

#include "Win32Env.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "Win32Errors.h"
#include "Win32FilePaths.h"
#include "Win32Process.h"
#include "Win32SocketWait.h"
#include "Win32TrustedModule.h"

namespace mrv::platform {

namespace {

// Reads ask for at most this much at once: ReadFile counts in 32 bits.
constexpr DWORD kReadChunk = 1u << 24;

// Kernel handles are 32-bit values on 64-bit Windows too (only the low 32 bits are significant,
// which Windows documents so that 32-bit and 64-bit processes can share them): an int holds one
// exactly, and LongToHandle sign-extends it back. INVALID_HANDLE_VALUE becomes -1, "none".
int toDescriptor(HANDLE handle) {
  return static_cast<int>(HandleToLong(handle));
}

HANDLE toHandle(int descriptor) {
  return LongToHandle(descriptor);
}

const wchar_t* wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// An empty path, or one with a NUL that would cut it short, is kPlatformInvalidParameter.
int32_t checkPath(const std::u16string& path) {
  return path.empty() || path.find(u'\0') != std::u16string::npos ? kPlatformInvalidParameter
                                                                  : kPlatformOk;
}

// The absolute form of `path`, worked out from the text alone (no link is followed).
std::wstring fullPathOf(const std::u16string& path) {
  const DWORD needed = ::GetFullPathNameW(wide(path), 0, nullptr, nullptr);
  if (needed == 0) return std::wstring();
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wide(path), needed, &full[0], nullptr);
  full.resize(length < needed ? length : 0);
  return full;
}

// Opens a regular file for reading, sharing it as `share` allows; `otherwise` for an error
// without a counterpart. The quality of service keeps a named pipe's server from acting as
// this process, should the path name one.
int32_t openRegularFile(const std::u16string& path, DWORD share, int32_t otherwise, HANDLE* file,
                        uint64_t* size) {
  const HANDLE opened = ::CreateFileW(
      wide(path), GENERIC_READ, share, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return win32::platformError(::GetLastError(), otherwise);
  BY_HANDLE_FILE_INFORMATION info{};
  int32_t result = kPlatformOk;
  if (::GetFileType(opened) != FILE_TYPE_DISK) {
    result = kPlatformAccessDenied;
  } else if (!::GetFileInformationByHandle(opened, &info)) {
    result = win32::platformError(::GetLastError(), otherwise);
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    result = kPlatformAccessDenied;
  }
  if (result != kPlatformOk) {
    ::CloseHandle(opened);
    return result;
  }
  *file = opened;
  if (size) *size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return kPlatformOk;
}

// Reads from offset 0 to the end. Positioned reads leave the handle's own position alone, which
// other holders of the same file may share.
int32_t readToEnd(HANDLE file, uint64_t sizeHint, std::string* contents) {
  try {
    // One byte more than the size, so that the end is seen without growing the buffer.
    std::string data(static_cast<size_t>(std::min<uint64_t>(sizeHint, SIZE_MAX / 2)) + 1, '\0');
    size_t used = 0;
    for (;;) {
      if (used == data.size()) data.resize(data.size() * 2);
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(uint64_t{used});
      at.OffsetHigh = static_cast<DWORD>(uint64_t{used} >> 32);
      const DWORD ask = static_cast<DWORD>(std::min<size_t>(data.size() - used, kReadChunk));
      DWORD got = 0;
      if (!::ReadFile(file, &data[used], ask, &got, &at)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF) break;
        return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ? kPlatformOutOfMemory
                                                                              : kPlatformReadFault;
      }
      if (got == 0) break;
      used += got;
    }
    data.resize(used);
    contents->swap(data);
    return kPlatformOk;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return kPlatformOutOfMemory;
}

bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Opens `path` (shared for reading only, so that it stays as it is) when it leads to the held
// file itself, and refuses with kPlatformAccessDenied when it leads to another. Windows refuses
// to rename a folder above an open file, but wine, on a POSIX file system, lets it happen, and
// its final path of the held file may then name what took its place.
int32_t openSameFile(HANDLE held, const std::wstring& path, HANDLE* pinned) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return win32::platformError(::GetLastError(), kPlatformGeneralFailure);
  }
  BY_HANDLE_FILE_INFORMATION heldInfo{};
  BY_HANDLE_FILE_INFORMATION pathInfo{};
  if (!::GetFileInformationByHandle(held, &heldInfo) ||
      !::GetFileInformationByHandle(file, &pathInfo) || !sameFile(heldInfo, pathInfo)) {
    ::CloseHandle(file);
    return kPlatformAccessDenied;
  }
  *pinned = file;
  return kPlatformOk;
}

// Windows adds ".dll" to a module name without an extension; a final '.' asks for none.
std::u16string exactModuleName(const std::u16string& fileName) {
  const size_t base = fileName.find_last_of(u"\\/");
  const size_t dot = fileName.rfind(u'.');
  const bool hasExtension =
      dot != std::u16string::npos && (base == std::u16string::npos || dot > base);
  return hasExtension ? fileName : fileName + u'.';
}

// No "cannot find" or "bad image" box for a failed load: the library runs inside a service.
class QuietErrors {
 public:
  QuietErrors() { ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &saved_); }
  ~QuietErrors() { ::SetThreadErrorMode(saved_, nullptr); }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  DWORD saved_ = 0;
};

}  // namespace

Env* Env::defaultEnv() {
  // Never destroyed: threads may still use it while static destructors run.
  static Env* const env = new Win32Env;
  return env;
}

int32_t Win32Env::readFile(const std::u16string& path, std::string* contents) {
  if (!contents) return kPlatformInvalidParameter;
  contents->clear();
  int32_t result = checkPath(path);
  if (result != kPlatformOk) return result;
  HANDLE file = nullptr;
  uint64_t size = 0;
  try {
    // An executable held by openExecutable is read through its handle: its path may meanwhile
    // lead elsewhere (a link changed), the held file is what startProcess starts.
    if (executables_.duplicateOpenedAs(fullPathOf(path), &file) && !file) {
      return kPlatformOutOfMemory;
    }
  } catch (const std::bad_alloc&) {
    return kPlatformOutOfMemory;
  }
  if (!file) {
    // Others may read and write while we read, as with any configuration file.
    result =
        openRegularFile(path, FILE_SHARE_READ | FILE_SHARE_WRITE, kPlatformReadFault, &file, &size);
    if (result != kPlatformOk) return result;
  }
  result = readToEnd(file, size, contents);
  ::CloseHandle(file);
  return result;
}

int32_t Win32Env::loadModule(const std::u16string& path, ModuleHandle* module) {
  if (!module) return kPlatformInvalidParameter;
  *module = nullptr;
  int32_t result = checkPath(path);
  std::wstring trusted;
  if (result == kPlatformOk) result = win32::resolveTrustedModule(path, &trusted);
  if (result != kPlatformOk) return result;
  // Loaded by its full path, the module finds the modules it needs beside itself first.
  QuietErrors quiet;
  *module = ::LoadLibraryExW(win32::withoutLongPrefix(trusted).c_str(), nullptr,
                             LOAD_WITH_ALTERED_SEARCH_PATH);
  return *module ? kPlatformOk : kPlatformModuleNotFound;
}

ModuleHandle Win32Env::findLoadedModule(const std::u16string& fileName) {
  if (checkPath(fileName) != kPlatformOk) return nullptr;
  try {
    HMODULE module = nullptr;
    // Windows compares module names without regard to case; no reference is taken.
    const std::u16string name = exactModuleName(fileName);
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, wide(name), &module)) {
      return nullptr;
    }
    return module;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void* Win32Env::findSymbol(ModuleHandle module, const char* name) {
  if (!module || !name) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

void Win32Env::freeModule(ModuleHandle module) {
  if (module) ::FreeLibrary(static_cast<HMODULE>(module));
}

int32_t Win32Env::openExecutable(const std::u16string& path, int* descriptor) {
  if (!descriptor) return kPlatformInvalidParameter;
  *descriptor = -1;
  int32_t result = checkPath(path);
  if (result != kPlatformOk) return result;
  // Shared for reading only: while the handle is open nobody can write, rename or delete the
  // file, so what a caller checks is what startProcess starts.
  HANDLE file = nullptr;
  uint64_t size = 0;
  result = openRegularFile(path, FILE_SHARE_READ, kPlatformGeneralFailure, &file, &size);
  if (result != kPlatformOk) return result;
  if (size > kMaxExecutableBytes) {
    ::CloseHandle(file);
    return kPlatformFileTooLarge;
  }
  try {
    win32::Win32ExecutableTable::Entry entry;
    entry.file = file;
    entry.openedAs = fullPathOf(path);
    if (entry.openedAs.empty()) {
      result = win32::platformError(::GetLastError(), kPlatformGeneralFailure);
    } else {
      executables_.add(std::move(entry));
    }
  } catch (const std::bad_alloc&) {
    result = kPlatformOutOfMemory;
  }
  if (result != kPlatformOk) {
    ::CloseHandle(file);
    return result;
  }
  *descriptor = toDescriptor(file);
  return kPlatformOk;
}

void Win32Env::closeExecutable(int descriptor) {
  if (descriptor < 0) return;
  // Only what openExecutable handed out: any other number may be someone else's handle.
  const HANDLE file = toHandle(descriptor);
  if (executables_.remove(file)) ::CloseHandle(file);
}

std::u16string heldExecutablePath(int, const std::u16string& path) {
  // Shared for reading only while held: the path cannot lead anywhere else meanwhile.
  return path;
}

int32_t Win32Env::startProcess(int descriptor, const std::u16string& commandLine,
                               int32_t* processId) {
  if (descriptor < 0 || commandLine.find(u'\0') != std::u16string::npos) {
    return kPlatformInvalidParameter;
  }
  const HANDLE file = toHandle(descriptor);
  if (!executables_.holds(file)) return kPlatformInvalidParameter;
  try {
    // Asked now, not at the open: the held file is what starts, wherever it is by now.
    const std::wstring program = win32::finalPathOf(file);
    if (program.empty()) return win32::platformError(::GetLastError(), kPlatformGeneralFailure);
    // Windows puts the program's path in place of an empty line; "" is one empty argument.
    const std::wstring line =
        splitCommandLine(commandLine).empty() ? L"\"\"" : std::wstring(wide(commandLine));
    HANDLE pinned = nullptr;
    const int32_t same = openSameFile(file, program, &pinned);
    if (same != kPlatformOk) return same;
    const int32_t result =
        win32::startDetachedProcess(win32::withoutLongPrefix(program), line, processId);
    ::CloseHandle(pinned);
    return result;
  } catch (const std::bad_alloc&) {
    return kPlatformOutOfMemory;
  }
}

int Win32Env::waitForSockets(SocketWatch* sockets, size_t count, uint32_t timeoutMilliseconds) {
  return win32::waitForSockets(sockets, count, timeoutMilliseconds);
}

bool Win32Env::socketExists(SocketHandle socket) {
  return win32::socketExists(socket);
}

}  // namespace mrv::platform

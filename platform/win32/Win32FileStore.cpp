/*
 * Reads, replaces, appends to and lists files by UTF-8 paths, which are widened for the system
 * calls. A replacement is written to a locked temporary beside the target, given the target's
 * access rules and then moved over it. The lock marks a temporary as in use: a sweep deletes only
 * those it can lock itself, so the handle has to stay open until the temporary's name is gone.
 * Appends and FileLock lock the same range of a file, and so wait for each other when they name
 * the same one.
 */
#include <windows.h>
// After windows.h:
#include <aclapi.h>

#include <algorithm>
#include <cctype>
#include <random>

#include "mrv/platform/Env.h"
#include "mrv/platform/FileStore.h"
#include "mrv/platform/Text.h"

namespace mrv::platform {

namespace {

// Delete sharing lets the file be renamed or removed by name while a handle is still open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr wchar_t kTemporaryInfix[] = L".mrv-save.";
// sizeof includes the terminating null, hence the minus one: 10 characters.
constexpr size_t kTemporaryInfixLength = sizeof kTemporaryInfix / sizeof(wchar_t) - 1;
constexpr size_t kTemporarySuffixLength = 6;
constexpr int kTemporaryAttempts = 8;
// The seconds between 1601 and 1970, in the 100 ns steps of a FILETIME.
constexpr int64_t kUnixEpochInFileTime = 116444736000000000LL;
constexpr int64_t kFileTimeStepsPerSecond = 10000000;

std::wstring widePath(const std::string& path) {
  const std::u16string text = utf8ToUtf16(path);
  // Both types hold 16-bit units on Windows, so surrogate pairs pass through unchanged.
  return std::wstring(text.begin(), text.end());
}

std::string narrowName(const wchar_t* name) {
  std::u16string text;
  for (; *name; ++name) text.push_back(static_cast<char16_t>(*name));
  return utf16ToUtf8(text);
}

int32_t errorFromWindows(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return kPlatformFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
      return kPlatformPathNotFound;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return kPlatformOutOfMemory;
    // A sharing violation or a full disk also ends up here, so callers cannot tell those from a
    // real denial.
    default:
      return kPlatformAccessDenied;
  }
}

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// The length of the root "C:\", "C:", "\\server\share\" or "\" that starts `path`; 0 for none.
size_t rootLength(const std::string& path) {
  // The cast matters: bytes of a UTF-8 path may be negative as char, which isalpha does not
  // accept.
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    return path.size() >= 3 && isSeparator(path[2]) ? 3 : 2;
  }
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    // In "\\server\share\x" the first search finds the separator at 8 and the second the one at
    // 14, so the root is 15 long. If either is absent, the whole path is the root.
    size_t at = path.find_first_of("/\\", 2);
    if (at != std::string::npos) at = path.find_first_of("/\\", at + 1);
    return at == std::string::npos ? path.size() : at + 1;
  }
  return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}

// Reads to the end; kPlatformFileTooLarge as soon as more than `limit` bytes came.
int32_t readOpenFile(HANDLE file, uint64_t limit, std::string* contents) {
  std::string data;
  char chunk[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &n, nullptr)) return errorFromWindows(GetLastError());
    if (n == 0) break;
    // data never holds more than `limit`, so the subtraction cannot wrap, while a sum could for a
    // huge limit. With a limit of 10 and 8 bytes held, a chunk of 3 is refused. *contents stays
    // untouched on any failure.
    if (n > limit - data.size()) return kPlatformFileTooLarge;
    data.append(chunk, n);
  }
  *contents = std::move(data);
  return kPlatformOk;
}

bool writeAll(HANDLE file, const std::string& contents) {
  size_t done = 0;
  while (done < contents.size()) {
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(contents.size() - done, 1 << 20));
    DWORD n = 0;
    // A write that makes no progress counts as failed, or the loop would not end.
    if (!WriteFile(file, contents.data() + done, piece, &n, nullptr) || n == 0) return false;
    done += n;
  }
  return true;
}

// Waits for the current holder unless `flags` has LOCKFILE_FAIL_IMMEDIATELY. Windows allows a
// range beyond the end of the file, so this works on an empty file and also covers bytes added
// later. Unlocking must name the same range.
bool lockWhole(HANDLE file, DWORD flags) {
  OVERLAPPED at{};
  return LockFileEx(file, flags | LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at) != 0;
}

bool isTemporaryName(const std::wstring& name) {
  // At least one character must precede the infix: ".mrv-save.abc123" has 16 and is turned down,
  // "a.mrv-save.abc123" passes. The suffix itself is not examined.
  if (name.size() <= kTemporaryInfixLength + kTemporarySuffixLength) return false;
  return name.compare(name.size() - kTemporarySuffixLength - kTemporaryInfixLength,
                      kTemporaryInfixLength, kTemporaryInfix) == 0;
}

// Removes the temporary unless a save still holds it: its lock then fails.
void removeIfAbandoned(const std::wstring& path) {
  // A link bearing such a name is opened itself, not its target. The DELETE right is needed to set
  // the disposition below.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | DELETE, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  if (lockWhole(file, LOCKFILE_FAIL_IMMEDIATELY)) {
    // Deleting through the handle hits the very file that was locked, whatever the path names by
    // now. It goes once its handles are closed.
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose);
  }
  CloseHandle(file);
}

std::wstring randomSuffix() {
  static const wchar_t kDigits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
  // One generator per thread needs no lock, and the thread id keeps the sequences apart should the
  // device repeat a value. The names need not be unpredictable for correctness, as CREATE_NEW
  // settles collisions.
  thread_local std::minstd_rand generator(std::random_device{}() ^ GetCurrentThreadId());
  std::wstring suffix;
  for (size_t i = 0; i < kTemporarySuffixLength; ++i) suffix.push_back(kDigits[generator() % 36]);
  return suffix;
}

// A new temporary beside `path`, locked while the handle stays open; INVALID_HANDLE_VALUE
// (last error set) when none can be made. Delete sharing lets the move take its name.
HANDLE createTemporary(const std::wstring& path, std::wstring* temporary) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    std::wstring name = path + kTemporaryInfix + randomSuffix();
    // CREATE_NEW never opens an existing file, so a name already taken only costs one attempt.
    // WRITE_DAC is what takeOverAccess needs on this handle.
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC,
                                    kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
    if (file == INVALID_HANDLE_VALUE) return file;
    lockWhole(file, 0);
    // Another save's sweep may have marked it for deletion before the lock was ours.
    if (GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES) {
      *temporary = std::move(name);
      return file;
    }
    CloseHandle(file);
  }
  // The calls above may have changed the last error, and the caller reads it to choose its result.
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

// The replaced file's access rules, as far as the process may set them; a new file keeps the
// ones its folder gives.
void takeOverAccess(HANDLE file, const std::wstring& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return;
  }
  SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
  // dacl points into this block, so it can be freed only after the rules are set.
  LocalFree(descriptor);
}

}  // namespace

int32_t readFileBounded(const std::string& path, uint64_t limit, bool regularOnly,
                        std::string* contents) {
  // Without backup semantics a folder does not open; a pipe opens without waiting.
  const HANDLE file = CreateFileW(widePath(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return errorFromWindows(GetLastError());
  LARGE_INTEGER size{};
  int32_t result = kPlatformOk;
  // A pipe or device has no size to check beforehand, so here the limit is applied only as the
  // data arrives.
  if (!regularOnly) {
    result = readOpenFile(file, limit, contents);
  } else if (GetFileType(file) != FILE_TYPE_DISK) {
    result = kPlatformAccessDenied;
  } else if (!GetFileSizeEx(file, &size)) {
    result = errorFromWindows(GetLastError());
  } else if (static_cast<uint64_t>(size.QuadPart) > limit) {
    result = kPlatformFileTooLarge;
  } else {
    // The limit counts again while reading, because others may write to the file after its size
    // was taken.
    result = readOpenFile(file, limit, contents);
  }
  CloseHandle(file);
  return result;
}

// Until the move the target keeps its old contents, and a failure up to then removes the
// temporary. A failed flush comes after the move: the error is returned although the new contents
// are already in place.
int32_t replaceFileAtomically(const std::string& path, const std::string& contents,
                              const ReplaceOptions& options) {
  if (options.sweepFolder) removeAbandonedTemporaries(parentFolder(path));
  const std::wstring target = widePath(path);
  std::wstring temporary;
  const HANDLE file = createTemporary(target, &temporary);
  if (file == INVALID_HANDLE_VALUE) return errorFromWindows(GetLastError());
  // Done before writing, so that the contents do not first lie under the folder's default rules.
  takeOverAccess(file, target);
  const bool written = writeAll(file, contents);
  DWORD error = written ? ERROR_SUCCESS : GetLastError();
  // A rename over an existing file fails in the C runtime; this replaces it in one step. Write
  // through waits for the move to reach the disk: only where a sync is wanted.
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (options.durable ? MOVEFILE_WRITE_THROUGH : 0);
  if (written && !MoveFileExW(temporary.c_str(), target.c_str(), flags)) error = GetLastError();
  if (error != ERROR_SUCCESS) {
    DeleteFileW(temporary.c_str());
  } else if (options.durable && !FlushFileBuffers(file)) {
    // After the move, as on POSIX: the handle follows the file to its new name.
    error = GetLastError();
  }
  // Only now: the lock must last as long as the temporary's name.
  CloseHandle(file);
  return error == ERROR_SUCCESS ? kPlatformOk : errorFromWindows(error);
}

void removeAbandonedTemporaries(const std::string& folder) {
  // An empty folder means the current one; adding a separator to it would search the root of the
  // drive instead.
  const std::wstring prefix = folder.empty() ? L"" : widePath(folder) + L"\\";
  WIN32_FIND_DATAW entry{};
  const HANDLE search = FindFirstFileW((prefix + L"*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  // Names are gathered and the search closed first, so that deleting does not change a folder
  // while it is being listed.
  std::vector<std::wstring> found;
  do {
    if (isTemporaryName(entry.cFileName)) found.push_back(prefix + entry.cFileName);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  for (const std::wstring& path : found) removeIfAbandoned(path);
}

int32_t appendToFile(const std::string& path, const std::string& text) {
  const HANDLE file = CreateFileW(widePath(path).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // OPEN_ALWAYS creates a missing file, so "not found" cannot simply mean that the file is
    // absent; it is reported as a missing path.
    return error == ERROR_FILE_NOT_FOUND ? kPlatformPathNotFound : errorFromWindows(error);
  }
  // Appends of several handles may interleave or overwrite each other (under wine they do), so
  // each holds the whole file while it finds the end and writes.
  bool written = lockWhole(file, 0);
  if (written) {
    const LARGE_INTEGER none{};
    written = SetFilePointerEx(file, none, nullptr, FILE_END) && writeAll(file, text);
    OVERLAPPED at{};
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &at);
  }
  CloseHandle(file);
  return written ? kPlatformOk : kPlatformAccessDenied;
}

int32_t createFolders(const std::string& path) {
  if (path.empty()) return kPlatformInvalidParameter;
  const std::wstring wide = widePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // Something other than a folder already has the name, so no folder can be made there.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? kPlatformOk : kPlatformPathNotFound;
  }
  const std::string parent = parentFolder(path);
  // "C:\a\b" recurses to "C:\a" and then "C:\". A root is its own parent and a bare relative name
  // has an empty one; both end the recursion.
  if (!parent.empty() && parent != path) {
    const int32_t result = createFolders(parent);
    if (result != kPlatformOk) return result;
  }
  // Another process may have created the folder since the check above, which is just as good.
  if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return errorFromWindows(GetLastError());
  }
  return kPlatformOk;
}

int32_t listFolder(const std::string& path, std::vector<std::string>* names) {
  WIN32_FIND_DATAW entry{};
  const HANDLE search = FindFirstFileW((widePath(path) + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? kPlatformFileNotFound
                                                                          : kPlatformAccessDenied;
  }
  // Cleared only once the search is open, so a failure leaves the caller's list as it was.
  // FindFirstFileW has already delivered the first entry, hence the do loop.
  names->clear();
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names->push_back(narrowName(entry.cFileName));
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return kPlatformOk;
}

// Folders count as well. A path whose attributes cannot be read, for instance for lack of rights,
// is reported as not existing.
bool pathExists(const std::string& path) {
  return GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool fileFacts(const std::string& path, FileFacts* facts) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(widePath(path).c_str(), GetFileExInfoStandard, &data)) return false;
  const int64_t steps = (static_cast<int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                        data.ftLastWriteTime.dwLowDateTime;
  facts->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  // Whole seconds since 1970: 25000000 steps past the epoch give 2. The division truncates toward
  // zero, so earlier times round up, not down.
  facts->modified = (steps - kUnixEpochInFileTime) / kFileTimeStepsPerSecond;
  return true;
}

// Failures, a missing file among them, are not reported.
void removeFile(const std::string& path) {
  DeleteFileW(widePath(path).c_str());
}

// Never cuts into the root: "C:\a\b" gives "C:\a", "C:\a" gives "C:\", which gives itself, and
// "name" gives "". A trailing separator counts as one, so "a\b\" gives "a\b".
std::string parentFolder(const std::string& path) {
  const size_t root = rootLength(path);
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos || slash < root) return path.substr(0, root);
  return slash + 1 == root ? path.substr(0, root) : path.substr(0, slash);
}

bool isAbsolutePath(const std::string& path) {
  const size_t root = rootLength(path);
  // "C:\x" has a root of 3. "C:x" (2) and "\x" (1) still depend on the current folder or drive, so
  // they are not absolute; the second test admits only a bare pair of separators.
  return root >= 3 || (root == 2 && isSeparator(path[0]));
}

// Creates the file if need be, leaves its contents alone and waits without limit for another
// holder. locked_ stays false when the open or the lock fails.
FileLock::FileLock(const std::string& path)
    : file_(reinterpret_cast<intptr_t>(CreateFileW(widePath(path).c_str(),
                                                   GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))) {
  const HANDLE file = reinterpret_cast<HANDLE>(file_);
  locked_ = file != INVALID_HANDLE_VALUE && lockWhole(file, 0);
}

FileLock::~FileLock() {
  const HANDLE file = reinterpret_cast<HANDLE>(file_);
  if (locked_) {
    OVERLAPPED at{};
    // Closing would release the lock too, but at a time Windows chooses; unlocking first lets the
    // next waiter go on at once.
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &at);
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace mrv::platform

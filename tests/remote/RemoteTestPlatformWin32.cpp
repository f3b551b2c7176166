/*
 * Answers the same questions through the Windows API. Paths are brought into one form, wide, lower
 * case and with backslashes, before they are compared, both for the held service and for the
 * search through running processes. A bounded run uses a detached thread in place of a child
 * process.
 */
#include <windows.h>
// After windows.h, which they need.
#include <tlhelp32.h>

#include <algorithm>
#include <cwctype>
#include <future>
#include <memory>
#include <thread>

#include "RemoteTestPlatform.h"
#include "mrv/platform/Text.h"
#include "support/BoundedChild.h"
#include "support/EveryoneAccess.h"

namespace mrv::test {

namespace {

std::wstring wide(const std::string& path) {
  const std::u16string text = platform::utf8ToUtf16(path);
  // Copies unit by unit, which keeps surrogate pairs intact because wchar_t is 16 bits wide on
  // Windows.
  std::wstring out(text.begin(), text.end());
  std::replace(out.begin(), out.end(), L'/', L'\\');
  return out;
}

// The folder rights a module's folder must keep from others.
constexpr DWORD kFolderChanges =
    FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;

// Paths compare without regard to case, and with either separator.
std::wstring comparable(std::wstring path) {
  std::replace(path.begin(), path.end(), L'/', L'\\');
  std::transform(path.begin(), path.end(), path.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return path;
}

std::wstring fullPath(const std::wstring& path) {
  wchar_t full[MAX_PATH * 4] = {};
  // Returns 0 on failure and, when the buffer is too small, the size it would need, so both ends
  // are checked before the buffer is used. Otherwise the path is kept as it came.
  const DWORD length = ::GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
  return length > 0 && length < MAX_PATH * 4 ? std::wstring(full, length) : path;
}

// The program file of process `id`; empty when it cannot be asked (it may have ended).
std::wstring programOf(DWORD id) {
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (!process) return std::wstring();
  wchar_t path[MAX_PATH * 4] = {};
  // Holds the buffer's size going in and the length of the path coming out.
  DWORD length = MAX_PATH * 4;
  const bool known = ::QueryFullProcessImageNameW(process, 0, path, &length) != FALSE;
  ::CloseHandle(process);
  return known ? std::wstring(path, length) : std::wstring();
}

// `folder` must already be in comparable form and end in a backslash. A process that cannot be
// asked gives an empty path, which never matches such a prefix.
bool programRunsFrom(const std::wstring& folder) {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is filled in beforehand.
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more && !found;
       more = ::Process32NextW(snapshot, &entry)) {
    found = comparable(programOf(entry.th32ProcessID)).rfind(folder, 0) == 0;
  }
  ::CloseHandle(snapshot);
  return found;
}

}  // namespace

bool letOthersWriteFolder(const std::string& folder, bool allowed) {
  return changeEveryoneAccess(folder, kFolderChanges, allowed);
}

bool heldExecutableIsLocked() {
  return true;
}

bool reachesTheHeldService(const std::string& checkedPath, const std::string& servicePath) {
  return comparable(wide(checkedPath)) == comparable(wide(servicePath));
}

bool waitUntilProgramsEnded(const std::string& folder, std::chrono::milliseconds limit) {
  // The closing backslash keeps a sibling folder out: with "c:\t\a\" a program in "c:\t\ab\" does
  // not match.
  const std::wstring prefix = comparable(fullPath(wide(folder)) + L"\\");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (programRunsFrom(prefix)) {
    // Checked only after a look that found a program, so even a limit of zero gets one look.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

const char* noEmptyVariableReason() {
  return "an empty environment variable cannot be set on Windows";
}

const char* noSpecialFilesReason() {
  return "Windows has no FIFO or endless device that a path in a folder can name";
}

bool makeFifo(const std::string&) {
  return false;
}

bool makeLinkToEndlessDevice(const std::string&) {
  return false;
}

std::optional<int> runBounded(std::function<int()> body, size_t, std::chrono::milliseconds limit) {
  // No fork here (BoundedChild is POSIX only; its exit codes are kept). The task owns the body,
  // so a thread left behind still has it.
  auto task = std::make_shared<std::packaged_task<int()>>(std::move(body));
  // Taken before the thread starts, since the thread holds only the task. A future from a
  // packaged_task does not wait in its destructor, unlike one from std::async, so returning at the
  // limit does not block.
  std::future<int> result = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  try {
    // Keeps the low eight bits, as a POSIX exit status does: 256 becomes 0 and -1 becomes 255. An
    // exception thrown by the body was stored by the task and comes out of get() here.
    return result.get() & 0xFF;
  } catch (...) {
    return BoundedChild::kException;
  }
}

}  // namespace mrv::test

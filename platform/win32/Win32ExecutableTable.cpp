/*
 * Keeps open handles in the order they were added, each with the path it was opened as. Lookups
 * scan the list under the shared lock, changes take it exclusively. No handle in the list is
 * closed here: remove only drops the entry, and its result tells the caller whether to close.
 */
#include "Win32ExecutableTable.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "Win32SlimLock.h"

namespace mrv::platform::win32 {

namespace {

bool samePath(const std::wstring& a, const std::wstring& b) {
  // An ordinal comparison maps character by character, so paths of different lengths cannot match.
  if (a.size() != b.size() || a.size() > static_cast<size_t>(INT_MAX)) return false;
  const int length = static_cast<int>(a.size());
  return ::CompareStringOrdinal(a.data(), length, b.data(), length, TRUE) == CSTR_EQUAL;
}

}  // namespace

void Win32ExecutableTable::add(Entry entry) {
  Win32SlimLock lock(&lock_, Win32SlimLock::kExclusive);
  entries_.push_back(std::move(entry));
}

bool Win32ExecutableTable::remove(HANDLE file) {
  Win32SlimLock lock(&lock_, Win32SlimLock::kExclusive);
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& entry) { return entry.file == file; });
  if (found == entries_.end()) return false;
  // erase keeps the order of the others, which duplicateOpenedAs relies on to find the latest.
  entries_.erase(found);
  return true;
}

bool Win32ExecutableTable::duplicateOpenedAs(const std::wstring& fullPath, HANDLE* copy) const {
  *copy = nullptr;
  Win32SlimLock lock(&lock_, Win32SlimLock::kShared);
  const auto found = std::find_if(entries_.rbegin(), entries_.rend(), [&](const Entry& entry) {
    return samePath(entry.openedAs, fullPath);
  });
  if (found == entries_.rend()) return false;
  // A handle of its own, so that a closeExecutable meanwhile does not pull it from the reader.
  const HANDLE self = ::GetCurrentProcess();
  // Still under the lock: remove has to wait, so the handle cannot be closed between finding and
  // duplicating it.
  if (!::DuplicateHandle(self, found->file, self, copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    *copy = nullptr;
  }
  return true;
}

bool Win32ExecutableTable::holds(HANDLE file) const {
  Win32SlimLock lock(&lock_, Win32SlimLock::kShared);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& entry) { return entry.file == file; });
}

}  // namespace mrv::platform::win32

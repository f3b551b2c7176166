// The executables that Win32Env::openExecutable holds open, with the paths they were opened by.
// Lets readFile of such a path read the held file, and startProcess and closeExecutable refuse
// any descriptor openExecutable did not hand out. Internal to the Windows backend; safe from any
// thread (one slim lock guards the list).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace mrv::platform::win32 {

class Win32ExecutableTable {
 public:
  struct Entry {
    HANDLE file = nullptr;
    std::wstring openedAs;  // the full path openExecutable was given
  };

  Win32ExecutableTable() = default;
  Win32ExecutableTable(const Win32ExecutableTable&) = delete;
  Win32ExecutableTable& operator=(const Win32ExecutableTable&) = delete;

  // Takes the entry; may throw std::bad_alloc, and then takes nothing.
  void add(Entry entry);
  // Forgets `file`; false when it is not held. The caller closes it.
  bool remove(HANDLE file);
  // True when a file opened as `fullPath` (compared without regard to case, as Windows compares
  // paths) is held; *copy is then a new handle of the latest such file, which the caller closes,
  // or null when none could be made.
  bool duplicateOpenedAs(const std::wstring& fullPath, HANDLE* copy) const;
  bool holds(HANDLE file) const;

 private:
  mutable SRWLOCK lock_ = SRWLOCK_INIT;
  std::vector<Entry> entries_;
};

}  // namespace mrv::platform::win32

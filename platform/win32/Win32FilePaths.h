// Paths of open files for the Windows backend. Internal; any thread.
#pragma once

#include <windows.h>

#include <string>

namespace mrv::platform::win32 {

// The path of the file behind `file`, with every link and mount point resolved, in the
// "\\?\C:\..." or "\\?\UNC\server\share\..." form; empty when Windows cannot tell.
std::wstring finalPathOf(HANDLE file);

// `path` without its "\\?\" prefix when the rest is short enough to do without it: not every
// loader and process starter takes the prefix.
std::wstring withoutLongPrefix(const std::wstring& path);

}  // namespace mrv::platform::win32

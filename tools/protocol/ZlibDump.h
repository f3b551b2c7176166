// The `dump` of an ErrorDump is a zlib stream (compress()); these helpers open it for display.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mrv::protocol {

// False when `compressed` is not a complete zlib stream or inflates beyond `limit` bytes.
bool inflateDump(std::string_view compressed, std::string& text, size_t limit = 1 << 20);
// The zlib stream of `text`, as the client writes a dump (for tests and built frames).
std::string deflateDump(std::string_view text);

}  // namespace mrv::protocol

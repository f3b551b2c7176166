// The response frames the bench's own server sends, built with the message classes the
// reference server uses (server/ResponseFactory.h), so they are frames the library takes:
//   none    QSTAT_NONE on stream 1, with a ciid: the library goes straight to its next exchange
//   update  QSTAT_UPDATE on the pulse stream with an Update payload of `pulseBytes` bytes: the
//           library hands the pulse to the engine
// Both carry the same ciid and time stamp every time, so every request after the first few is
// the same. Pure functions; thread-safe.
#pragma once

#include <string>

namespace mrv::bench {

class ResponseFrames {
 public:
  static std::string none();
  static std::string update(size_t pulseBytes);
  // Writes `frame` to `path`; false when it cannot.
  static bool write(const std::string& path, const std::string& frame);
};

}  // namespace mrv::bench

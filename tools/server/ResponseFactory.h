// Builds response bodies: a frame of a StrUpyResponseHeader {round_time, ciid, qstat} and the
// payload bytes. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mrv::server {

struct ResponseHeading {
  int32_t type = 0;
  int32_t streamId = 1;  // ids below 2 are not recorded by the client
  int64_t stamp = 0;
  const std::string* ciid = nullptr;  // sent when set
  int32_t roundTime = 0;              // sent when above 0
};

class ResponseFactory {
 public:
  static std::string frame(const ResponseHeading& heading, std::string_view payload);
};

}  // namespace mrv::server

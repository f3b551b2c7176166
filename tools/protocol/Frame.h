// The frame of requests and responses: byte 3, byte N, N bytes of serialized header, then the
// serialized payload (possibly none). Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace mrv::protocol {

constexpr unsigned char kFrameMarker = 3;
constexpr size_t kMaxFrameHeader = 255;

// Views into the frame passed to splitFrame; valid while that frame lives.
struct FrameParts {
  std::string_view header;
  std::string_view payload;
};

// False with `error` when the marker is wrong or the header runs past the end.
bool splitFrame(std::string_view frame, FrameParts& parts, std::string& error);

// False with `error` when the header does not fit the one length byte.
bool joinFrame(std::string_view header, std::string_view payload, std::string& frame,
               std::string& error);

}  // namespace mrv::protocol

// Builds frames from the protobuf text form, for scenario files, tests and hand-made requests.
// The payload message follows the type in the header's qstat, as the peer will read it; an
// engine command (or any type without a payload message) takes raw payload bytes instead.
// Required fields may be left out on purpose. Stateless; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mrv::decode {

struct BuiltRequest {
  std::string target;  // "/R/<URL base64 frame>"
  std::string body;    // the payload when it goes as a POST body, else empty
};

class FrameBuilder {
 public:
  // `payloadText` in text form, or `payloadBytes` raw (not both). False with `error`.
  static bool buildResponse(std::string_view headerText, std::string_view payloadText,
                            const std::optional<std::string>& payloadBytes, std::string& frame,
                            std::string& error);
  // `post`: the payload goes as the body instead of into the frame.
  static bool buildRequest(std::string_view headerText, std::string_view payloadText, bool post,
                           BuiltRequest& request, std::string& error);
};

}  // namespace mrv::decode

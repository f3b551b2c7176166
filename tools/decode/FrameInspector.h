// Turns request URLs, request frames and response bodies into readable text: a '#' line about
// the frame, then the header and the payload (by type) in the protobuf text form, each under a
// '#' line naming its message. Base64 is read leniently (either alphabet, padding optional); a
// text that is not what the client writes gets a note. Stateless; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace mrv::decode {

class FrameInspector {
 public:
  // `input`: a URL ("http://host/R/..."), a target ("/R/..."), or the frame text alone. `body`:
  // the POST body, empty for a GET. On failure `text` holds what was decoded before the fault.
  static bool describeRequest(std::string_view input, std::string_view body, std::string& text,
                              std::string& error);
  static bool describeResponse(std::string_view body, std::string& text, std::string& error);
};

}  // namespace mrv::decode

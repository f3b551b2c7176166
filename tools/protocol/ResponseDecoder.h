// Decodes one response body: the frame, the StrUpyResponseHeader and the payload message of the
// header's qstat type (none for NONE, PROXY and NOP; opaque bytes for engine commands).
// Stateless; thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "mrvwire/strupdate.pb.h"

namespace mrv::protocol {

struct DecodedResponse {
  bool framed = false;  // marker and length byte were right
  wire::StrUpyResponseHeader header;
  size_t headerSize = 0;
  std::string payloadBytes;
  // Null when payloadBytes is empty or the type has no payload message.
  std::unique_ptr<google::protobuf::Message> payload;
  std::string error;

  int32_t type() const { return header.has_qstat() ? header.qstat().type() : 0; }
};

class ResponseDecoder {
 public:
  // False with out.error set when the frame, the header or the payload is malformed.
  static bool decode(std::string_view body, DecodedResponse& out);
};

}  // namespace mrv::protocol

// Decodes one exchange request: the frame from "/R/<URL base64>" in the request target (origin
// form, or absolute form "http://host/R/..." as a proxy receives it), the StrUpyRequestHeader,
// and the payload from the frame or, for a POST, from the body. The payload message follows the
// type in the header's qstat (MessageTypes.h). Stateless; thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "mrvwire/strupdate.pb.h"
#include "protocol/UrlBase64.h"

namespace mrv::protocol {

enum class RequestFault {
  kNone,
  kNotExchange,  // the target is not "/R/<frame>"
  kEncoding,     // the frame text is not base64 of the required form
  kFrame,        // marker or length byte wrong
  kHeader,       // the header does not parse or lacks a required field
  kPayload,      // the payload does not parse, or is given twice
};

struct DecodedRequest {
  std::string frameText;  // the base64 text as received
  std::string frame;      // its bytes
  wire::StrUpyRequestHeader header;
  size_t headerSize = 0;
  std::string payloadBytes;  // empty when the request carries no payload
  bool payloadInBody = false;
  std::unique_ptr<google::protobuf::Message> payload;  // null when payloadBytes is empty
  RequestFault fault = RequestFault::kNone;
  std::string error;  // what is wrong, for people, when fault is not kNone

  // The type of the qstat the client last received, 0 when it has none.
  int32_t lastType() const { return header.has_qstat() ? header.qstat().type() : 0; }
};

class RequestDecoder {
 public:
  explicit RequestDecoder(Base64Form form = Base64Form::UrlStrict) : form_(form) {}

  // The frame text of a target: what follows "/R/", or nothing when there is no "/R/".
  static bool frameTextOf(std::string_view target, std::string_view& text);

  // False with out.fault and out.error set; the fields decoded before the fault stay filled.
  bool decode(std::string_view target, std::string_view body, DecodedRequest& out) const;
  // The same for a frame text alone (no "/R/").
  bool decodeFrameText(std::string_view text, std::string_view body, DecodedRequest& out) const;

 private:
  bool fail(DecodedRequest& out, RequestFault fault, std::string error) const;

  Base64Form form_;
};

}  // namespace mrv::protocol

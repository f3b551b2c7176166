/*
 * Parses a header from protobuf text, lets its qstat type choose the payload message, and joins
 * the two serialized parts into a frame. A request frame is then encoded into a "/R/" target, with
 * the payload either inside it or set apart as the POST body. Both builders stop at the first step
 * that fails and return its `error`.
 */
#include "decode/FrameBuilder.h"

#include <memory>

#include "mrvwire/strupdate.pb.h"
#include "protocol/Frame.h"
#include "protocol/MessageText.h"
#include "protocol/MessageTypes.h"
#include "protocol/UrlBase64.h"

namespace mrv::decode {
namespace {

using protocol::MessageText;

bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The payload bytes from text, for a payload message of `type` (null: none defined).
bool payloadFromText(std::unique_ptr<google::protobuf::Message> payload,
                     std::string_view payloadText, const std::string& typeName, std::string& bytes,
                     std::string& error) {
  // Tested before the null message, so a type without a payload message can still be built with no
  // payload. `bytes` is left as the caller set it, which is empty.
  if (isBlank(payloadText)) return true;
  if (!payload) {
    error = typeName + " has no payload message; give raw payload bytes instead";
    return false;
  }
  if (!MessageText::parse(payloadText, *payload, error)) return false;
  // The partial form does not insist on required fields, so incomplete messages can be built on
  // purpose.
  bytes = payload->SerializePartialAsString();
  return true;
}

}  // namespace

bool FrameBuilder::buildResponse(std::string_view headerText, std::string_view payloadText,
                                 const std::optional<std::string>& payloadBytes, std::string& frame,
                                 std::string& error) {
  wire::StrUpyResponseHeader header;
  if (!MessageText::parse(headerText, header, error)) return false;
  if (payloadBytes && !isBlank(payloadText)) {
    error = "give the payload as text or as bytes, not both";
    return false;
  }
  // A header without a qstat is treated as type 0.
  const int32_t type = header.has_qstat() ? header.qstat().type() : 0;
  std::string payload = payloadBytes.value_or("");
  // Raw bytes skip this call, and with it the need for a payload message of that type.
  if (!payloadBytes && !payloadFromText(protocol::newResponsePayload(type), payloadText,
                                        protocol::qstatTypeName(type), payload, error)) {
    return false;
  }
  return protocol::joinFrame(header.SerializePartialAsString(), payload, frame, error);
}

bool FrameBuilder::buildRequest(std::string_view headerText, std::string_view payloadText,
                                bool post, BuiltRequest& request, std::string& error) {
  wire::StrUpyRequestHeader header;
  if (!MessageText::parse(headerText, header, error)) return false;
  const int32_t lastType = header.has_qstat() ? header.qstat().type() : 0;
  std::string payload;
  if (!payloadFromText(protocol::newRequestPayload(lastType), payloadText, "", payload, error)) {
    return false;
  }
  std::string frame;
  // With `post` the frame carries the header alone, and the payload ends up in `request.body`.
  const std::string inFrame = post ? std::string() : payload;
  if (!protocol::joinFrame(header.SerializePartialAsString(), inFrame, frame, error)) return false;
  request.target = "/R/" + protocol::encodeUrlBase64(frame);
  request.body = post ? payload : std::string();
  return true;
}

}  // namespace mrv::decode

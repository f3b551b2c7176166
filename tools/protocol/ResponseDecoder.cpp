/*
 * Splits a response body into header and payload, then decodes the payload by the type the header
 * names.
 */
#include "protocol/ResponseDecoder.h"

#include "protocol/Frame.h"
#include "protocol/MessageTypes.h"

namespace mrv::protocol {

bool ResponseDecoder::decode(std::string_view body, DecodedResponse& out) {
  FrameParts parts;
  std::string error;
  if (!splitFrame(body, parts, error)) {
    out.error = "bad frame: " + error;
    return false;
  }
  // Set before the header is parsed, so a caller can tell a wrong frame from a wrong header.
  out.framed = true;
  out.headerSize = parts.header.size();
  out.payloadBytes.assign(parts.payload);
  if (!parseComplete(out.header, parts.header, error)) {
    out.error = "bad response header: " + error;
    return false;
  }
  if (parts.payload.empty()) return true;
  out.payload = newResponsePayload(out.type());
  // A type without a payload message is no error; its bytes stay in payloadBytes.
  if (out.payload && !parseComplete(*out.payload, out.payloadBytes, error)) {
    out.error = "bad payload: " + error;
    return false;
  }
  return true;
}

}  // namespace mrv::protocol

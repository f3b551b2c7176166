/*
 * Takes an exchange request apart in stages: target to frame text, text to bytes, bytes to header
 * and payload, then payload bytes to a message. The order matters because the header decides which
 * payload message is created. The first stage that fails records its fault through fail() and ends
 * the decoding, with earlier results left in place. Nothing resets the result beforehand, so
 * callers should pass a fresh DecodedRequest.
 */
#include "protocol/RequestDecoder.h"

#include "protocol/Frame.h"
#include "protocol/MessageTypes.h"

namespace mrv::protocol {
namespace {

constexpr std::string_view kExchangePrefix = "/R/";

// "http://host/R/x" -> "/R/x"; an origin-form target is returned as it is.
std::string_view originForm(std::string_view target) {
  const size_t scheme = target.find("://");
  // A leading '/' settles it as origin form even if "://" occurs later, for instance in a query.
  if (scheme == std::string_view::npos || target.substr(0, 1) == "/") return target;
  const size_t path = target.find('/', scheme + 3);
  return path == std::string_view::npos ? std::string_view() : target.substr(path);
}

}  // namespace

bool RequestDecoder::frameTextOf(std::string_view target, std::string_view& text) {
  target = originForm(target);
  if (target.substr(0, kExchangePrefix.size()) != kExchangePrefix) return false;
  // `text` is a view into the caller's target and lives no longer than that. "/R/abc?x=1" gives
  // "abc"; a bare "/R/" still succeeds with an empty text, which decodeFrameText() reports as an
  // encoding fault.
  text = target.substr(kExchangePrefix.size());
  const size_t query = text.find('?');
  if (query != std::string_view::npos) text = text.substr(0, query);
  return true;
}

bool RequestDecoder::decode(std::string_view target, std::string_view body,
                            DecodedRequest& out) const {
  std::string_view text;
  if (!frameTextOf(target, text)) {
    return fail(out, RequestFault::kNotExchange,
                "not an exchange request: the path must be /R/<frame in URL base64>");
  }
  return decodeFrameText(text, body, out);
}

bool RequestDecoder::decodeFrameText(std::string_view text, std::string_view body,
                                     DecodedRequest& out) const {
  out.frameText.assign(text);
  std::string error;
  if (text.empty()) return fail(out, RequestFault::kEncoding, "bad frame encoding: no frame");
  if (!decodeBase64(text, form_, out.frame, error)) {
    return fail(out, RequestFault::kEncoding, "bad frame encoding: " + error);
  }
  FrameParts parts;
  if (!splitFrame(out.frame, parts, error)) {
    return fail(out, RequestFault::kFrame, "bad frame: " + error);
  }
  out.headerSize = parts.header.size();
  if (!parseComplete(out.header, parts.header, error)) {
    return fail(out, RequestFault::kHeader, "bad request header: " + error);
  }
  // A payload may come from one place only; with two there would be no rule for which one counts.
  if (!body.empty() && !parts.payload.empty()) {
    return fail(out, RequestFault::kPayload,
                "bad payload: given both in the frame and in the POST body");
  }
  out.payloadInBody = !body.empty();
  out.payloadBytes.assign(out.payloadInBody ? body : parts.payload);
  if (out.payloadBytes.empty()) return true;
  out.payload = newRequestPayload(out.lastType());
  if (!parseComplete(*out.payload, out.payloadBytes, error)) {
    return fail(out, RequestFault::kPayload, "bad payload: " + error);
  }
  return true;
}

bool RequestDecoder::fail(DecodedRequest& out, RequestFault fault, std::string error) const {
  out.fault = fault;
  out.error = std::move(error);
  return false;
}

}  // namespace mrv::protocol

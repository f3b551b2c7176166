/*
 * Decodes a request or a response with the protocol decoders and writes what they found as text. A
 * request is first cut down to its frame text, whether it came as a log line, a URL or the bare
 * text. The decoder's fault, or for a response its `framed` flag and payload pointer, decides
 * which sections can be shown. A failed decode can thus still return the sizes and the header.
 */
#include "decode/FrameInspector.h"

#include "protocol/ByteSource.h"
#include "protocol/MessageText.h"
#include "protocol/MessageTypes.h"
#include "protocol/RequestDecoder.h"
#include "protocol/ResponseDecoder.h"

namespace mrv::decode {
namespace {

using protocol::MessageText;

std::string sizes(const char* what, size_t frame, size_t header, size_t payload) {
  return std::string("# ") + what + ": " + std::to_string(frame) + "-byte frame, header " +
         std::to_string(header) + " bytes, payload " + std::to_string(payload) + " bytes\n";
}

std::string section(const google::protobuf::Message& message, const std::string& about) {
  return "# " + message.GetDescriptor()->name() + about + "\n" + MessageText::print(message);
}

// "GET /R/... HTTP/1.1", as a server log or a packet capture shows it: the target.
std::string_view requestTarget(std::string_view input) {
  // For "GET /R/abc HTTP/1.1" the first space is at 3, "GET" passes as a method, and cutting at "
  // HTTP/" leaves "/R/abc". Input with no space, or with one at the start, comes back whole.
  const size_t method = input.find(' ');
  if (method == std::string_view::npos || method == 0) return input;
  const std::string_view name = input.substr(0, method);
  // Only a first word made of capitals counts as a method; other text with a space in it is left
  // alone.
  if (name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos) return input;
  std::string_view target = input.substr(method + 1);
  const size_t version = target.rfind(" HTTP/");
  if (version != std::string_view::npos) target = target.substr(0, version);
  // Needed when no version was found, as the end of a copied line would otherwise stay on the
  // target.
  while (!target.empty() && (target.back() == '\r' || target.back() == ' '))
    target.remove_suffix(1);
  return target;
}

std::string frameTextOf(std::string_view input) {
  input = requestTarget(input);
  std::string_view text;
  if (protocol::RequestDecoder::frameTextOf(input, text)) return std::string(text);
  // No frame text was found in the input, so all of it is taken to be the frame text.
  return std::string(input);
}

// A note when the text is readable only leniently.
std::string strictNote(const std::string& frameText) {
  // The text is decoded a second time, strictly; the bytes are dropped and only the error is of
  // use.
  std::string bytes;
  std::string error;
  if (protocol::decodeBase64(frameText, protocol::Base64Form::UrlStrict, bytes, error)) return "";
  return "# note: not the URL base64 the client writes (" + error + ")\n";
}

std::string requestPayload(const protocol::DecodedRequest& request) {
  const std::string from = request.payloadInBody ? "POST body" : "URL";
  // The payload message is chosen by the request's last type, so the heading names that type.
  const std::string after = protocol::qstatTypeName(request.lastType());
  return section(*request.payload, ", in the " + from + " (after " + after + ")");
}

}  // namespace

bool FrameInspector::describeRequest(std::string_view input, std::string_view body,
                                     std::string& text, std::string& error) {
  const std::string frameText = frameTextOf(input);
  protocol::DecodedRequest request;
  const protocol::RequestDecoder decoder(protocol::Base64Form::Lenient);
  const bool decoded = decoder.decodeFrameText(frameText, body, request);
  text.clear();
  // Sizes are shown only without a fault or with one from kHeader onwards, so this relies on the
  // order of the RequestFault values.
  if (request.fault == protocol::RequestFault::kNone ||
      request.fault >= protocol::RequestFault::kHeader) {
    // The 2 stands for the marker and the length byte. A 30-byte frame with a 12-byte header has
    // 16 payload bytes, plus those of the body.
    text = sizes("request", request.frame.size(), request.headerSize,
                 request.frame.size() - 2 - request.headerSize + body.size());
    text += strictNote(frameText);
  }
  // A payload fault comes after the header was parsed, so the header is still worth printing.
  if (request.fault == protocol::RequestFault::kNone ||
      request.fault == protocol::RequestFault::kPayload) {
    text += section(request.header, "");
  }
  if (decoded && request.payload) text += requestPayload(request);
  if (!decoded) error = request.error;
  return decoded;
}

bool FrameInspector::describeResponse(std::string_view body, std::string& text,
                                      std::string& error) {
  protocol::DecodedResponse response;
  const bool decoded = protocol::ResponseDecoder::decode(body, response);
  text.clear();
  // Without a frame there are no sizes to give, and `text` stays empty.
  if (!response.framed) {
    error = response.error;
    return false;
  }
  text = sizes("response", body.size(), response.headerSize, response.payloadBytes.size());
  // A payload message exists only once the header has parsed.
  if (decoded || response.payload) text += section(response.header, "");
  // `text` keeps the sizes, and the header if it was added, for the caller to print with the
  // error.
  if (!decoded) {
    error = response.error;
    return false;
  }
  const std::string type = protocol::qstatTypeName(response.type());
  if (response.payload) {
    text += section(*response.payload, " (" + type + ")");
  } else if (!response.payloadBytes.empty()) {
    // No message is defined for this payload, so its bytes are shown as hex instead of being
    // dropped.
    text += "# payload of " + std::to_string(response.payloadBytes.size()) + " bytes, opaque for " +
            type + "\nhex:" + protocol::ByteSource::hex(response.payloadBytes) + "\n";
  }
  return true;
}

}  // namespace mrv::decode

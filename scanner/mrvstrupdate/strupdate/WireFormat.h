// Parsing and serialization of the strupdate messages as the library uses them. The generated
// lite classes keep fields they do not know and send them again; these helpers drop them on
// parsing (at every depth), so a field the library does not know never travels on. Serializing
// never checks required fields.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "strupdate/strupdate.pb.h"

namespace mrv::strupdate {

void discardUnknownFields(QSTAT& message);
void discardUnknownFields(ErrorDump& message);
void discardUnknownFields(StrUpyRequestHeader& message);
void discardUnknownFields(StrUpyRequestPayload& message);
void discardUnknownFields(StrUpyRequestPayloadEcho& message);
void discardUnknownFields(StrUpyRequestPayloadWakeUp& message);
void discardUnknownFields(StrUpyRequestPayloadProxy& message);
void discardUnknownFields(StrUpyResponseHeader& message);
void discardUnknownFields(StrUpyResponsePayloadShutup& message);
void discardUnknownFields(StrUpyResponsePayloadReject& message);
void discardUnknownFields(StrUpyResponsePayloadEcho& message);
void discardUnknownFields(StrUpyResponsePayloadUpdate& message);
void discardUnknownFields(StrUpyResponsePayloadWakeUp& message);

// Parses `size` bytes into `message` (cleared first). False for malformed input, nesting past
// the parser's limit, or a QSTAT without its id; the message is then not to be used.
template <typename Message>
bool parseMessage(Message& message, const void* data, size_t size) {
  if (size > static_cast<size_t>(INT32_MAX)) return false;
  if (!message.ParseFromArray(data, static_cast<int>(size))) return false;
  discardUnknownFields(message);
  return true;
}

template <typename Message>
bool parseMessage(Message& message, std::string_view bytes) {
  return parseMessage(message, bytes.data(), bytes.size());
}

// True when `payload`, a StrUpyResponsePayloadUpdate, is its pulse field alone in the shortest
// encoding, as servers write it: `pulse` then shows the bytes parsing would give, uncopied.
// False for any other payload, which is left to parseMessage.
bool plainPulse(std::string_view payload, std::string_view& pulse);

// Serializes into `out` (replacing it). False only when the message cannot be encoded.
template <typename Message>
bool serializeMessage(const Message& message, std::string& out) {
  return message.SerializePartialToString(&out);
}

}  // namespace mrv::strupdate

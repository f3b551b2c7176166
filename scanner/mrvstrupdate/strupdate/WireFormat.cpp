/*
 * Works on protobuf messages at the level of their encoding. One part recognizes a payload that
 * consists of exactly one length-delimited field 1 and hands out its content without parsing or
 * copying. The other removes fields the schema does not know, which protobuf otherwise keeps and
 * writes out again; overloads call each other to reach nested messages.
 */
#include "strupdate/WireFormat.h"

#include <cstdint>

namespace mrv::strupdate {

namespace {

// Field 1, length-delimited.
constexpr uint8_t kPulseTag = 0x0A;
// A length takes at most five bytes of seven bits.
constexpr size_t kLongestLength = 5;

// Clears one level only; nested messages are left to the overload that calls this.
template <typename Message>
void discardOwn(Message& message) {
  message.mutable_unknown_fields()->clear();
}

}  // namespace

// For 0A 03 61 62 63, `pulse` becomes a view of the last three bytes, valid as long as the
// payload's storage. On false it is left unchanged.
bool plainPulse(std::string_view payload, std::string_view& pulse) {
  if (payload.empty() || static_cast<uint8_t>(payload[0]) != kPulseTag) return false;
  uint64_t length = 0;
  size_t at = 1;
  for (int shift = 0;; shift += 7) {
    // Refuses a sixth length byte, so the shift never exceeds 28.
    if (at >= payload.size() || at > kLongestLength) return false;
    const auto byte = static_cast<uint8_t>(payload[at++]);
    // Low seven bits come first: AC 02 gives 44 + (2 << 7) = 300.
    length |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      // A zero last byte after others is a longer encoding than needed.
      if (byte == 0 && at > 2) return false;
      break;
    }
  }
  // Refuses both a cut payload and trailing bytes.
  if (length != payload.size() - at) return false;
  pulse = payload.substr(at);
  return true;
}

void discardUnknownFields(QSTAT& message) {
  discardOwn(message);
}

void discardUnknownFields(ErrorDump& message) {
  discardOwn(message);
  // The has_ test matters: mutable_proxy() would create an absent message and so change what is
  // serialized.
  if (message.has_proxy()) discardUnknownFields(*message.mutable_proxy());
}

void discardUnknownFields(StrUpyRequestHeader& message) {
  discardOwn(message);
  for (QSTAT& entry : *message.mutable_qstats()) discardUnknownFields(entry);
  if (message.has_qstat()) discardUnknownFields(*message.mutable_qstat());
}

void discardUnknownFields(StrUpyRequestPayload& message) {
  discardOwn(message);
  if (message.has_error_dump()) discardUnknownFields(*message.mutable_error_dump());
}

void discardUnknownFields(StrUpyRequestPayloadEcho& message) {
  discardOwn(message);
  if (message.has_error_dump()) discardUnknownFields(*message.mutable_error_dump());
}

void discardUnknownFields(StrUpyRequestPayloadWakeUp& message) {
  discardOwn(message);
}

void discardUnknownFields(StrUpyRequestPayloadProxy& message) {
  discardOwn(message);
  if (message.has_error_dump()) discardUnknownFields(*message.mutable_error_dump());
}

void discardUnknownFields(StrUpyResponseHeader& message) {
  discardOwn(message);
  if (message.has_qstat()) discardUnknownFields(*message.mutable_qstat());
}

// From here on only the top level is cleared; a nested message added to one of these types needs
// its own call.
void discardUnknownFields(StrUpyResponsePayloadShutup& message) {
  discardOwn(message);
}
void discardUnknownFields(StrUpyResponsePayloadReject& message) {
  discardOwn(message);
}
void discardUnknownFields(StrUpyResponsePayloadEcho& message) {
  discardOwn(message);
}
void discardUnknownFields(StrUpyResponsePayloadUpdate& message) {
  discardOwn(message);
}
void discardUnknownFields(StrUpyResponsePayloadWakeUp& message) {
  discardOwn(message);
}

}  // namespace mrv::strupdate

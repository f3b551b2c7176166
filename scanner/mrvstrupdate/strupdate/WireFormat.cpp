#include "strupdate/WireFormat.h"

namespace mrv::strupdate {

namespace {

template <typename Message>
void discardOwn(Message& message) {
  message.mutable_unknown_fields()->clear();
}

}  // namespace

void discardUnknownFields(QSTAT& message) {
  discardOwn(message);
}

void discardUnknownFields(ErrorDump& message) {
  discardOwn(message);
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

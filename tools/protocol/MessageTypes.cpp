/*
 * Maps type codes to names and to empty payload messages, and parses bytes into such a message. A
 * decoder first parses a header, takes the type from it, asks for the matching payload object and
 * then hands that object to parseComplete(). Nothing is shared between calls but constant data.
 */
#include "protocol/MessageTypes.h"

#include "mrvwire/strupdate.pb.h"

namespace mrv::protocol {

std::string qstatTypeName(int32_t type) {
  struct Named {
    int32_t type;
    const char* name;
  };
  static constexpr Named kNames[] = {
      {strupdate::QSTAT_NONE, "QSTAT_NONE"},     {strupdate::QSTAT_SHUTUP, "QSTAT_SHUTUP"},
      {strupdate::QSTAT_REJECT, "QSTAT_REJECT"}, {strupdate::QSTAT_ECHO, "QSTAT_ECHO"},
      {strupdate::QSTAT_UPDATE, "QSTAT_UPDATE"}, {strupdate::QSTAT_PROXY, "QSTAT_PROXY"},
      {strupdate::QSTAT_WAKEUP, "QSTAT_WAKEUP"}, {strupdate::QSTAT_NOP, "QSTAT_NOP"},
  };
  for (const Named& named : kNames) {
    if (named.type == type) return named.name;
  }
  return "engine command";
}

// The caller owns the result and must test it for null before parsing. A type that gains a payload
// message needs a case here, or its payload stays undecoded bytes.
std::unique_ptr<google::protobuf::Message> newResponsePayload(int32_t type) {
  switch (type) {
    case strupdate::QSTAT_SHUTUP:
      return std::make_unique<wire::StrUpyResponsePayloadShutup>();
    case strupdate::QSTAT_REJECT:
      return std::make_unique<wire::StrUpyResponsePayloadReject>();
    case strupdate::QSTAT_ECHO:
      return std::make_unique<wire::StrUpyResponsePayloadEcho>();
    case strupdate::QSTAT_UPDATE:
      return std::make_unique<wire::StrUpyResponsePayloadUpdate>();
    case strupdate::QSTAT_WAKEUP:
      return std::make_unique<wire::StrUpyResponsePayloadWakeUp>();
    default:
      return nullptr;
  }
}

// Never null, unlike newResponsePayload(): a type without a case of its own gets the general
// payload, and RequestDecoder dereferences the result without a test.
std::unique_ptr<google::protobuf::Message> newRequestPayload(int32_t lastType) {
  if (lastType == strupdate::QSTAT_ECHO) return std::make_unique<wire::StrUpyRequestPayloadEcho>();
  if (lastType == strupdate::QSTAT_PROXY)
    return std::make_unique<wire::StrUpyRequestPayloadProxy>();
  return std::make_unique<wire::StrUpyRequestPayload>();
}

}  // namespace mrv::protocol

namespace mrv::protocol {

bool parseComplete(google::protobuf::Message& message, std::string_view bytes, std::string& error) {
  const std::string& name = message.GetDescriptor()->name();
  // The size test must come first, as the parser takes an `int` length. The partial parse does not
  // fail on missing required fields, which lets the next step report them apart from malformed
  // bytes.
  if (bytes.size() > INT32_MAX ||
      !message.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    error = "the " + std::to_string(bytes.size()) + " bytes are not a valid " + name;
    return false;
  }
  if (!message.IsInitialized()) {
    // The protobuf call lists all missing fields, separated by commas, so the message can name
    // more than one.
    error = name + " lacks the required field " + message.InitializationErrorString();
    return false;
  }
  return true;
}

}  // namespace mrv::protocol

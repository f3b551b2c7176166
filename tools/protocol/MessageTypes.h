// Names of the QSTAT type codes (exchange/QstatTypes.h, shared with the library), which message a
// payload holds, and parsing with the required-field check. The server picks the request payload
// by the type the client last received (its header's qstat): an Echo answer after an Echo, a
// Proxy report after a Proxy, an error report otherwise. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "exchange/QstatTypes.h"

namespace mrv::protocol {

// "QSTAT_ECHO"..., or "engine command" for any other value.
std::string qstatTypeName(int32_t type);
// The empty payload message of a response of `type`; null for types without one (NONE, PROXY,
// NOP) and for engine commands, whose payload is opaque.
std::unique_ptr<google::protobuf::Message> newResponsePayload(int32_t type);
// The payload message a client sends after it received `lastType` (0 when it received none).
std::unique_ptr<google::protobuf::Message> newRequestPayload(int32_t lastType);

// Parses `bytes` into `message`; false with `error` for a malformed encoding or a missing
// required field (named, e.g. "qstats[0].id"). Unknown fields are kept for display.
bool parseComplete(google::protobuf::Message& message, std::string_view bytes, std::string& error);

}  // namespace mrv::protocol

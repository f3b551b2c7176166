// A wire message as a JSON object, in protobuf's JSON mapping with the schema's field names
// (bytes in standard base64, fields in number order), with three changes so that every byte
// comes through and a value has one type wherever it appears:
// - int64 values (time stamps) are numbers, as in the log's own keys;
// - a string field that is not valid UTF-8 is written as `<name>_base64` with its bytes in
//   base64, instead of `<name>`;
// - a `ciid` is written in lower-case hexadecimal, as the log's `client` key and the admin
//   interface show it.
// Thread-safe.
#pragma once

#include <string>

#include <google/protobuf/message.h>

namespace mrv::server {

std::string messageJson(const google::protobuf::Message& message);

// True when `text` is valid UTF-8 (no overlong forms, no surrogates).
bool isUtf8(std::string_view text);

}  // namespace mrv::server

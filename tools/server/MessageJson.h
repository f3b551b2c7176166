// A wire message as a JSON object (protobuf's JSON mapping with the schema's field names:
// bytes in base64, int64 as strings). Thread-safe.
#pragma once

#include <string>

#include <google/protobuf/message.h>

namespace mrv::server {

std::string messageJson(const google::protobuf::Message& message);

}  // namespace mrv::server

#include "server/MessageJson.h"

#include <google/protobuf/util/json_util.h>

#include "server/JsonLine.h"

namespace mrv::server {

std::string messageJson(const google::protobuf::Message& message) {
  google::protobuf::util::JsonPrintOptions options;
  options.preserve_proto_field_names = true;
  std::string json;
  const auto status = google::protobuf::util::MessageToJsonString(message, &json, options);
  if (status.ok()) return json;
  return "{\"json_error\":" + JsonLine::quoted(status.ToString()) + "}";
}

}  // namespace mrv::server

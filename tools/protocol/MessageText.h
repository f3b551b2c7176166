// The protobuf text form of the wire messages, as the tools show and read them. Printing adds
// '#' comments after values that have a readable meaning (type names, times, addresses, the
// inflated text of a dump); the parser skips them, so printed text can be edited and read back.
// Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include <google/protobuf/message.h>

namespace mrv::protocol {

class MessageText {
 public:
  // Multi-line text form, one field a line; unknown fields print by number.
  static std::string print(const google::protobuf::Message& message);
  // Replaces `message` with the text's content. Missing required fields are accepted (tests
  // may build what a real peer never sends). False with "line:column: what" in `error`.
  static bool parse(std::string_view text, google::protobuf::Message& message, std::string& error);
};

}  // namespace mrv::protocol

// Reads HTTP/1.1 messages out of the bytes a relay copied: heads end with an empty line, bodies
// are as long as their Content-Length says (no chunked bodies: neither the library nor the
// reference server send them). Pure functions; thread-safe.
#pragma once

#include <string>
#include <vector>

namespace mrv::bench {

class HttpStream {
 public:
  // The complete messages, in order; a message cut short at the end is left out.
  static std::vector<std::string> messages(const std::string& stream);
  // The first line, without its CR LF.
  static std::string startLine(const std::string& message);
  // The header lines after the first line, without CR LF.
  static std::vector<std::string> headerLines(const std::string& message);
  static std::string body(const std::string& message);

 private:
  static size_t contentLength(const std::string& head);
};

}  // namespace mrv::bench

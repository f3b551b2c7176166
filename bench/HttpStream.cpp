/*
 * Cuts a copied byte stream into whole messages and takes single messages apart. messages() looks
 * for the end of a head, gets the body's size from contentLength(), which goes through
 * headerLines(), and steps over both. The functions share no state and return copies.
 */
#include "HttpStream.h"

#include <strings.h>

#include <cstdlib>

namespace mrv::bench {
namespace {

constexpr char kHeadEnd[] = "\r\n\r\n";
constexpr size_t kHeadEndLength = sizeof kHeadEnd - 1;

}  // namespace

std::vector<std::string> HttpStream::messages(const std::string& stream) {
  std::vector<std::string> found;
  size_t at = 0;
  while (at < stream.size()) {
    const size_t headEnd = stream.find(kHeadEnd, at);
    if (headEnd == std::string::npos) break;
    const size_t bodyStart = headEnd + kHeadEndLength;
    // The head passed on includes its empty line, so headerLines() also finds the CR LF of the
    // last header. With a head of 40 bytes at offset 0 and Content-Length 5, `end` is 45; a stream
    // of 43 bytes then ends the loop without that message.
    const size_t end = bodyStart + contentLength(stream.substr(at, bodyStart - at));
    if (end > stream.size()) break;
    found.push_back(stream.substr(at, end - at));
    at = end;
  }
  return found;
}

std::string HttpStream::startLine(const std::string& message) {
  return message.substr(0, message.find("\r\n"));
}

std::vector<std::string> HttpStream::headerLines(const std::string& message) {
  std::vector<std::string> lines;
  size_t at = message.find("\r\n");
  // `at` stands on the CR LF before a line, so another CR LF at `at` + 2 is the empty line that
  // ends the head.
  while (at != std::string::npos) {
    const size_t next = message.find("\r\n", at + 2);
    if (next == std::string::npos || next == at + 2) break;
    lines.push_back(message.substr(at + 2, next - at - 2));
    at = next;
  }
  return lines;
}

std::string HttpStream::body(const std::string& message) {
  const size_t headEnd = message.find(kHeadEnd);
  return headEnd == std::string::npos ? std::string() : message.substr(headEnd + kHeadEndLength);
}

size_t HttpStream::contentLength(const std::string& head) {
  for (const std::string& line : headerLines(head)) {
    constexpr char kName[] = "content-length:";
    // Header names are case-insensitive, and strtoull skips the space after the colon. The first
    // match wins; without one the body counts as empty.
    if (strncasecmp(line.c_str(), kName, sizeof kName - 1) == 0) {
      return std::strtoull(line.c_str() + sizeof kName - 1, nullptr, 10);
    }
  }
  return 0;
}

}  // namespace mrv::bench

// Byte strings written as text, in scenario files, admin requests and tool arguments:
//   hex:0a0b0c     text:any text     b64:AQID (either alphabet)     file:path     random:N
// Pure except file: (reads the file) and random: (draws from a per-thread generator).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mrv::protocol {

struct ByteSourceRules {
  std::string baseFolder;  // relative file: paths are taken from here ("" = working folder)
  bool allowFiles = true;
  size_t maxRandom = 16u << 20;
};

class ByteSource {
 public:
  // False with `error` for an unknown prefix, bad hex or base64, an unreadable file, a bad size.
  static bool resolve(std::string_view written, const ByteSourceRules& rules, std::string& bytes,
                      std::string& error);
  // True when `written` starts with one of the prefixes above.
  static bool hasPrefix(std::string_view written);
  static bool decodeHex(std::string_view hex, std::string& bytes, std::string& error);
  static std::string hex(std::string_view bytes);
  static bool readFile(const std::string& path, std::string& bytes, std::string& error);
};

}  // namespace mrv::protocol

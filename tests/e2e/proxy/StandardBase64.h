// Base64 with the standard alphabet ('+', '/', '=' padding), as in Proxy.ini's UserPass and in
// NTLM's HTTP headers. Built on the strict URL-alphabet codec of the request frames.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mrv::test::e2e {

class StandardBase64 {
 public:
  static std::string encode(const std::string& bytes);
  // nullopt for anything that is not strict standard base64.
  static std::optional<std::string> decode(std::string_view text);
};

}  // namespace mrv::test::e2e

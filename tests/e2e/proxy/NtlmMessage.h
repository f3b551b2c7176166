// The NTLM messages a client and a proxy trade in Proxy-Authorization / Proxy-Authenticate
// headers ("NTLM " + base64), as far as a test needs them: read the client's negotiate (type 1)
// and authenticate (type 3) messages, and make a challenge (type 2) that lets a client go on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace mrv::test::e2e {

class NtlmMessage {
 public:
  // The message in a header value "NTLM <base64>"; nullopt for any other value or for bytes
  // without the "NTLMSSP\0" signature and a message type.
  static std::optional<NtlmMessage> fromHeader(const std::string& value);
  // A challenge as a domain's server sends it: a fixed server challenge, a target name and the
  // target information (domain and server names). Windows' NTLM (SSPI) goes on with no less.
  static std::string challengeHeader();

  uint32_t type() const { return type_; }
  const std::string& bytes() const { return bytes_; }
  // The user name of an authenticate message, its UTF-16LE units taken as Latin-1; nullopt
  // when the field does not lie within the message.
  std::optional<std::string> userName() const;

 private:
  NtlmMessage(std::string bytes, uint32_t type) : bytes_(std::move(bytes)), type_(type) {}

  std::string bytes_;
  uint32_t type_;
};

}  // namespace mrv::test::e2e

// An Ed25519 key for tests that builds signed files by hand, byte for byte as the verifier
// expects them (content, 64-byte signature, "MRVSIG01"), without the code under test.
#pragma once

#include <memory>
#include <string>

namespace mrv::test {

// The key in the form of the crypto library at hand (OpenSSL on Linux, libgcrypt on Windows).
struct TestKey;

class TestSigner {
 public:
  TestSigner();  // a fresh key; fails the current test when none can be made

  std::string publicKeyPem() const;
  std::string signedFile(const std::string& content) const;

 private:
  std::shared_ptr<TestKey> key_;
};

}  // namespace mrv::test

// An Ed25519 key for tests that builds signed files by hand, byte for byte as the verifier
// expects them (content, 64-byte signature, "MRVSIG01"), without the code under test.
#pragma once

#include <memory>
#include <string>

struct evp_pkey_st;

namespace mrv::test {

class TestSigner {
 public:
  TestSigner();  // a fresh key; fails the current test when OpenSSL cannot make one

  std::string publicKeyPem() const;
  std::string signedFile(const std::string& content) const;

 private:
  std::shared_ptr<evp_pkey_st> key_;
};

}  // namespace mrv::test

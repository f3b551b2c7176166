// The cryptography of the stand-ins: SHA-256 and Ed25519 with keys as PEM texts (PKCS#8
// private, SubjectPublicKeyInfo public). OpenSSL on Linux; libgcrypt, linked statically, in the
// Windows modules (no OpenSSL comes with mingw). Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mrv::standin {

class Crypto {
 public:
  static constexpr size_t kSha256Size = 32;
  static constexpr size_t kSignatureSize = 64;

  // out[kSha256Size]; false when the library fails.
  static bool sha256(std::string_view data, uint8_t* out);

  // True when `signature` (kSignatureSize bytes) is the Ed25519 signature of `message` by the
  // public key.
  static bool verify(std::string_view message, std::string_view signature,
                     std::string_view publicKeyPem);
  // The signature of `message`; false for a key that is not an Ed25519 private key.
  static bool sign(std::string_view message, std::string_view privateKeyPem,
                   std::string* signature);
  static bool isPublicKey(std::string_view publicKeyPem);
  static bool generateKeyPair(std::string* privateKeyPem, std::string* publicKeyPem);
};

}  // namespace mrv::standin

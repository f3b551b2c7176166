// The signature a signed file carries at its end: the content, then a 64-byte Ed25519
// signature over the content, then the 8 bytes "MRVSIG01". Trailing bytes leave an ELF
// executable runnable, so a program is signed as it is. Keys are PEM texts (PKCS#8 private,
// SubjectPublicKeyInfo public). Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Crypto.h"

namespace mrv::standin {

class SignatureTrailer {
 public:
  static constexpr size_t kSignatureSize = Crypto::kSignatureSize;
  static constexpr std::string_view kMagic = "MRVSIG01";
  static constexpr size_t kSize = kSignatureSize + 8;

  // True when `file` ends with a trailer; then *content and *signature view into `file`.
  static bool split(std::string_view file, std::string_view* content, std::string_view* signature);

  // `file` without its trailer, or all of it when it carries none.
  static std::string_view contentOf(std::string_view file);

  // The trailer for `content` signed with the Ed25519 private key; false for a key that is
  // not one.
  static bool sign(std::string_view content, std::string_view privateKeyPem, std::string* trailer);

  // True when `file` ends with a trailer whose signature of the content before it verifies
  // with the Ed25519 public key.
  static bool verify(std::string_view file, std::string_view publicKeyPem);

  // True when the PEM text holds an Ed25519 public key.
  static bool isPublicKey(std::string_view publicKeyPem);

  // A fresh Ed25519 key pair as PEM texts.
  static bool generateKeyPair(std::string* privateKeyPem, std::string* publicKeyPem);
};

}  // namespace mrv::standin

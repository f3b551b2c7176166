/*
 * Splits a signed file into content and signature by its last 72 bytes, and leaves keys, signing
 * and checking to Crypto. verify and contentOf both go through split, so they agree on where the
 * content ends.
 */
#include "SignatureTrailer.h"

#include "Crypto.h"

namespace mrv::standin {

bool SignatureTrailer::split(std::string_view file, std::string_view* content,
                             std::string_view* signature) {
  // The size test comes first, as the subtraction would wrap on a shorter file. Of 100 bytes, 0-27
  // are content, 28-91 signature and 92-99 magic.
  if (file.size() < kSize || file.substr(file.size() - kMagic.size()) != kMagic) return false;
  *content = file.substr(0, file.size() - kSize);
  *signature = file.substr(content->size(), kSignatureSize);
  return true;
}

std::string_view SignatureTrailer::contentOf(std::string_view file) {
  std::string_view content;
  std::string_view signature;
  // Nothing is verified here: the magic alone decides what is cut off.
  return split(file, &content, &signature) ? content : file;
}

bool SignatureTrailer::sign(std::string_view content, std::string_view privateKeyPem,
                            std::string* trailer) {
  if (!Crypto::sign(content, privateKeyPem, trailer)) return false;
  trailer->append(kMagic);
  return true;
}

bool SignatureTrailer::verify(std::string_view file, std::string_view publicKeyPem) {
  std::string_view content;
  std::string_view signature;
  return split(file, &content, &signature) && Crypto::verify(content, signature, publicKeyPem);
}

bool SignatureTrailer::isPublicKey(std::string_view publicKeyPem) {
  return Crypto::isPublicKey(publicKeyPem);
}

bool SignatureTrailer::generateKeyPair(std::string* privateKeyPem, std::string* publicKeyPem) {
  return Crypto::generateKeyPair(privateKeyPem, publicKeyPem);
}

}  // namespace mrv::standin

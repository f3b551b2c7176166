#include "SignatureTrailer.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <climits>
#include <memory>

namespace mrv::standin {

namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;
using Bio = std::unique_ptr<BIO, BioDeleter>;

Bio memoryBio(std::string_view text) {
  if (text.size() > INT_MAX) return nullptr;
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

Key ed25519Key(Key key) {
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
  return key;
}

Key readPublicKey(std::string_view pem) {
  const Bio bio = memoryBio(pem);
  if (!bio) return nullptr;
  return ed25519Key(Key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr)));
}

Key readPrivateKey(std::string_view pem) {
  const Bio bio = memoryBio(pem);
  if (!bio) return nullptr;
  // An empty passphrase callback result keeps OpenSSL from prompting on a terminal.
  return ed25519Key(Key(PEM_read_bio_PrivateKey(
      bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr)));
}

const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

bool bioText(BIO* bio, std::string* text) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  if (size <= 0 || !data) return false;
  text->assign(data, static_cast<size_t>(size));
  return true;
}

}  // namespace

bool SignatureTrailer::split(std::string_view file, std::string_view* content,
                             std::string_view* signature) {
  if (file.size() < kSize || file.substr(file.size() - kMagic.size()) != kMagic) return false;
  *content = file.substr(0, file.size() - kSize);
  *signature = file.substr(content->size(), kSignatureSize);
  return true;
}

std::string_view SignatureTrailer::contentOf(std::string_view file) {
  std::string_view content;
  std::string_view signature;
  return split(file, &content, &signature) ? content : file;
}

bool SignatureTrailer::sign(std::string_view content, std::string_view privateKeyPem,
                            std::string* trailer) {
  const Key key = readPrivateKey(privateKeyPem);
  const Digest context(EVP_MD_CTX_new());
  if (!key || !context) return false;
  unsigned char signature[kSignatureSize];
  size_t signatureSize = sizeof signature;
  if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature, &signatureSize, bytesOf(content), content.size()) !=
          1 ||
      signatureSize != kSignatureSize) {
    return false;
  }
  trailer->assign(reinterpret_cast<const char*>(signature), kSignatureSize);
  trailer->append(kMagic);
  return true;
}

bool SignatureTrailer::verify(std::string_view file, std::string_view publicKeyPem) {
  std::string_view content;
  std::string_view signature;
  if (!split(file, &content, &signature)) return false;
  const Key key = readPublicKey(publicKeyPem);
  const Digest context(EVP_MD_CTX_new());
  if (!key || !context) return false;
  return EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(context.get(), bytesOf(signature), signature.size(), bytesOf(content),
                          content.size()) == 1;
}

bool SignatureTrailer::isPublicKey(std::string_view publicKeyPem) {
  return readPublicKey(publicKeyPem) != nullptr;
}

bool SignatureTrailer::generateKeyPair(std::string* privateKeyPem, std::string* publicKeyPem) {
  const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  const Bio privateBio(BIO_new(BIO_s_mem()));
  const Bio publicBio(BIO_new(BIO_s_mem()));
  if (!key || !privateBio || !publicBio) return false;
  return PEM_write_bio_PrivateKey(privateBio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                  nullptr) == 1 &&
         PEM_write_bio_PUBKEY(publicBio.get(), key.get()) == 1 &&
         bioText(privateBio.get(), privateKeyPem) && bioText(publicBio.get(), publicKeyPem);
}

}  // namespace mrv::standin

/*
 * Hashes with SHA-256 and creates, uses and checks Ed25519 keys through OpenSSL. PEM text is
 * wrapped in a memory BIO, read into a key and refused unless that key is Ed25519; signing,
 * verifying and isPublicKey share this path. OpenSSL objects sit in unique_ptr aliases, so every
 * early return releases them, and no state is kept between calls.
 */
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "Crypto.h"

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

// The BIO reads the text in place, so the text must outlive it. The size check guards the cast:
// BIO_new_mem_buf takes an int and treats a negative length as a NUL-terminated string.
Bio memoryBio(std::string_view text) {
  if (text.size() > INT_MAX) return nullptr;
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// A key of another type, such as RSA, is freed with the parameter, and the caller sees the same
// null as for unreadable PEM.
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

// BIO_get_mem_data points into the BIO's own buffer, so the text is copied out while the BIO still
// lives.
bool bioText(BIO* bio, std::string* text) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  if (size <= 0 || !data) return false;
  text->assign(data, static_cast<size_t>(size));
  return true;
}

}  // namespace

bool Crypto::sha256(std::string_view data, uint8_t* out) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1 ||
      size != kSha256Size) {
    return false;
  }
  std::copy(digest, digest + kSha256Size, out);
  return true;
}

bool Crypto::sign(std::string_view message, std::string_view privateKeyPem,
                  std::string* signature) {
  const Key key = readPrivateKey(privateKeyPem);
  const Digest context(EVP_MD_CTX_new());
  if (!key || !context) return false;
  unsigned char bytes[kSignatureSize];
  size_t size = sizeof bytes;
  // The digest argument is null because Ed25519 does its own hashing; the message goes in whole,
  // through the one-shot call.
  if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), bytes, &size, bytesOf(message), message.size()) != 1 ||
      size != kSignatureSize) {
    return false;
  }
  signature->assign(reinterpret_cast<const char*>(bytes), kSignatureSize);
  return true;
}

bool Crypto::verify(std::string_view message, std::string_view signature,
                    std::string_view publicKeyPem) {
  const Key key = readPublicKey(publicKeyPem);
  const Digest context(EVP_MD_CTX_new());
  if (!key || !context) return false;
  // EVP_DigestVerify gives 0 for a mismatch and may give a negative value for other errors, so
  // only exactly 1 counts as valid.
  return EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(context.get(), bytesOf(signature), signature.size(), bytesOf(message),
                          message.size()) == 1;
}

bool Crypto::isPublicKey(std::string_view publicKeyPem) {
  return readPublicKey(publicKeyPem) != nullptr;
}

bool Crypto::generateKeyPair(std::string* privateKeyPem, std::string* publicKeyPem) {
  const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  const Bio privateBio(BIO_new(BIO_s_mem()));
  const Bio publicBio(BIO_new(BIO_s_mem()));
  if (!key || !privateBio || !publicBio) return false;
  // The null cipher leaves the private key unencrypted. Neither output string is touched until
  // both PEM writes have succeeded.
  return PEM_write_bio_PrivateKey(privateBio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                  nullptr) == 1 &&
         PEM_write_bio_PUBKEY(publicBio.get(), key.get()) == 1 &&
         bioText(privateBio.get(), privateKeyPem) && bioText(publicBio.get(), publicKeyPem);
}

}  // namespace mrv::standin

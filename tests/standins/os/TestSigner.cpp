/*
 * Makes one Ed25519 key through OpenSSL, gives out its public half as PEM and appends signatures
 * made with it to test content. Copies of a signer share the key. Without a key the constructor
 * fails the test, and the later calls return an empty PEM or the content unsigned.
 */
#include "TestSigner.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace mrv::test {

struct TestKey {
  explicit TestKey(EVP_PKEY* made) : key(made, EVP_PKEY_free) {}
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key;
};

TestSigner::TestSigner()
    : key_(std::make_shared<TestKey>(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"))) {
  if (!key_->key) ADD_FAILURE() << "cannot make an Ed25519 key";
}

std::string TestSigner::publicKeyPem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!key_->key || !bio || PEM_write_bio_PUBKEY(bio.get(), key_->key.get()) != 1)
    return std::string();
  // The bytes stay owned by the BIO, so they are copied before it is freed on return.
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string TestSigner::signedFile(const std::string& content) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  unsigned char signature[64];
  size_t size = sizeof signature;
  // Ed25519 hashes internally, hence the null digest. size goes in as the buffer's capacity and
  // comes back as the signature's length.
  if (!key_->key || !context ||
      EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_->key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature, &size,
                     reinterpret_cast<const unsigned char*>(content.data()), content.size()) != 1) {
    ADD_FAILURE() << "cannot sign";
    return content;
  }
  return content + std::string(reinterpret_cast<const char*>(signature), size) + "MRVSIG01";
}

}  // namespace mrv::test

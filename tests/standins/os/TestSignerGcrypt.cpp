// The test signer for Windows builds, on libgcrypt (no OpenSSL for mingw). Ed25519 signing is
// written out (RFC 8032, 5.1.6) because libgcrypt's own takes at most 64 KiB of message, and
// tests sign whole programs.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <random>

#include "TestSigner.h"

namespace mrv::test {

namespace {

constexpr size_t kHalf = 32;
constexpr char kSpkiPrefix[] = "\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00";

using Mpi = std::unique_ptr<gcry_mpi, decltype(&gcry_mpi_release)>;

// GCRYMPI_FMT_USG reads big-endian, so the bytes are reversed first: 01 02 becomes 0x0201, or 513.
Mpi fromLittleEndian(const std::string& bytes) {
  std::string big(bytes.rbegin(), bytes.rend());
  gcry_mpi_t value = nullptr;
  gcry_mpi_scan(&value, GCRYMPI_FMT_USG, big.data(), big.size(), nullptr);
  return Mpi(value, gcry_mpi_release);
}

// The value must fit in 32 bytes. libgcrypt prints no leading zeros, so the digits are
// right-aligned before the reversal: 513 prints as 02 01 at offset 30 and comes out as 01 02 and
// thirty zeros.
std::string toLittleEndian(gcry_mpi_t value) {
  unsigned char big[kHalf] = {};
  size_t length = 0;
  gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &length, value);
  gcry_mpi_print(GCRYMPI_FMT_USG, big + kHalf - length, length, &length, value);
  return std::string(std::rbegin(big), std::rend(big));
}

// Hashes the three parts as one concatenated message. The result lives inside the digest handle,
// so it is copied before the close.
std::string sha512(const std::string& a, const std::string& b, const std::string& c) {
  gcry_md_hd_t digest = nullptr;
  gcry_md_open(&digest, GCRY_MD_SHA512, 0);
  for (const std::string* part : {&a, &b, &c}) gcry_md_write(digest, part->data(), part->size());
  std::string hash(reinterpret_cast<const char*>(gcry_md_read(digest, GCRY_MD_SHA512)), 64);
  gcry_md_close(digest);
  return hash;
}

// Encodes [scalar]B as RFC 8032 does.
std::string basePointTimes(gcry_mpi_t scalar, gcry_ctx_t curve) {
  gcry_mpi_point_t base = gcry_mpi_ec_get_point("g", curve, 1);
  gcry_mpi_point_t product = gcry_mpi_point_new(0);
  gcry_mpi_ec_mul(product, scalar, base, curve);
  const Mpi x(gcry_mpi_new(0), gcry_mpi_release);
  const Mpi y(gcry_mpi_new(0), gcry_mpi_release);
  gcry_mpi_ec_get_affine(x.get(), y.get(), product, curve);
  gcry_mpi_point_release(product);
  gcry_mpi_point_release(base);
  std::string encoded = toLittleEndian(y.get());
  // y is below 2^255, which leaves the top bit of the last byte free to carry the parity of x.
  if (gcry_mpi_test_bit(x.get(), 0)) encoded.back() = static_cast<char>(encoded.back() | 0x80);
  return encoded;
}

std::string base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Bytes past the end read as zero, and left decides the padding: "M" gives the group 0x4D0000
  // and the text "TQ==".
  auto byteAt = [&](size_t at) -> uint32_t {
    return at < bytes.size() ? static_cast<uint8_t>(bytes[at]) : 0;
  };
  std::string text;
  for (size_t at = 0; at < bytes.size(); at += 3) {
    const size_t left = bytes.size() - at;
    const uint32_t group = byteAt(at) << 16 | byteAt(at + 1) << 8 | byteAt(at + 2);
    text.push_back(kAlphabet[(group >> 18) & 0x3F]);
    text.push_back(kAlphabet[(group >> 12) & 0x3F]);
    text.push_back(left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=');
    text.push_back(left > 2 ? kAlphabet[group & 0x3F] : '=');
  }
  return text;
}

}  // namespace

struct TestKey {
  std::string seed;
  Mpi scalar{nullptr, gcry_mpi_release};
  std::string prefix;
  std::string publicKey;
  // Null means that no key was made; both public methods test this before they use the other
  // fields.
  gcry_ctx_t curve = nullptr;
  ~TestKey() { gcry_ctx_release(curve); }
};

TestSigner::TestSigner() : key_(std::make_shared<TestKey>()) {
  // The version check also initialises libgcrypt, so it has to precede every other call to the
  // library.
  if (!gcry_check_version(GCRYPT_VERSION) ||
      gcry_mpi_ec_new(&key_->curve, nullptr, "Ed25519") != 0) {
    ADD_FAILURE() << "cannot make an Ed25519 key";
    return;
  }
  // Not libgcrypt's generator: its entropy thread keeps a wine process from ending for long.
  std::random_device entropy;
  for (size_t i = 0; i < kHalf; ++i) key_->seed.push_back(static_cast<char>(entropy() & 0xFF));
  std::string hash = sha512(key_->seed, "", "");
  // Clamps the scalar, whose first byte is the lowest: the low three bits are cleared, bit 255 is
  // cleared and bit 254 set. A last byte of 0xFF becomes 0x7F.
  hash[0] = static_cast<char>(hash[0] & 0xF8);
  hash[31] = static_cast<char>((hash[31] & 0x7F) | 0x40);
  key_->scalar = fromLittleEndian(hash.substr(0, kHalf));
  // The unclamped second half of the hash goes into the per-message value r in signedFile.
  key_->prefix = hash.substr(kHalf);
  key_->publicKey = basePointTimes(key_->scalar.get(), key_->curve);
}

std::string TestSigner::publicKeyPem() const {
  if (!key_->curve) return std::string();
  // The prefix ends in a zero byte, so its length is passed explicitly, less the literal's
  // terminator. With the key that is 44 bytes, or 60 base64 characters, which fit on one PEM line.
  return "-----BEGIN PUBLIC KEY-----\n" +
         base64(std::string(kSpkiPrefix, sizeof kSpkiPrefix - 1) + key_->publicKey) +
         "\n-----END PUBLIC KEY-----\n";
}

std::string TestSigner::signedFile(const std::string& content) const {
  if (!key_->curve) {
    ADD_FAILURE() << "cannot sign";
    return content;
  }
  const Mpi order(gcry_mpi_ec_get_mpi("n", key_->curve, 1), gcry_mpi_release);
  // r depends only on the key and the content, so signing the same content twice gives the same
  // bytes.
  const Mpi r = fromLittleEndian(sha512(key_->prefix, content, ""));
  gcry_mpi_mod(r.get(), r.get(), order.get());
  const std::string encodedR = basePointTimes(r.get(), key_->curve);
  // The verifier recomputes this hash, so the order of its parts is fixed: encoded R, public key,
  // content.
  const Mpi k = fromLittleEndian(sha512(encodedR, key_->publicKey, content));
  const Mpi s(gcry_mpi_new(0), gcry_mpi_release);
  // s = k * scalar + r modulo the group order. The reduction keeps s within the 32 bytes that
  // toLittleEndian can hold.
  gcry_mpi_mulm(s.get(), k.get(), key_->scalar.get(), order.get());
  gcry_mpi_addm(s.get(), s.get(), r.get(), order.get());
  return content + encodedR + toLittleEndian(s.get()) + "MRVSIG01";
}

}  // namespace mrv::test

// libgcrypt has no PEM or SubjectPublicKeyInfo reader, and its Ed25519 verify takes the message
// in one S-expression element (at most 65535 bytes), so the check is made here from its hash and
// curve functions: [S]B - [k]A, encoded, must equal R, with k = SHA-512(R || A || M) mod L.
#include <gcrypt.h>

#include <algorithm>
#include <memory>

#include "Crypto.h"

namespace mrv::standin {

namespace {

constexpr size_t kKeySize = 32;
// DER of a SubjectPublicKeyInfo of Ed25519 (OID 1.3.101.112) up to the key's 32 bytes.
constexpr char kPublicKeyPrefix[] = "\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00";
constexpr size_t kPublicKeyPrefixSize = sizeof kPublicKeyPrefix - 1;
constexpr std::string_view kPublicKeyBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kPublicKeyEnd = "-----END PUBLIC KEY-----";

struct MpiDeleter {
  void operator()(gcry_mpi_t value) const { gcry_mpi_release(value); }
};
struct PointDeleter {
  void operator()(gcry_mpi_point_t point) const { gcry_mpi_point_release(point); }
};
struct ContextDeleter {
  void operator()(gcry_ctx_t context) const { gcry_ctx_release(context); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiDeleter>;
using Point = std::unique_ptr<gcry_mpi_point, PointDeleter>;
using Context = std::unique_ptr<gcry_context, ContextDeleter>;

// The library initialises itself once; later calls only read the result.
bool ready() {
  static const bool initialised = gcry_check_version(GCRYPT_VERSION) != nullptr &&
                                  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0) == 0;
  return initialised;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The bytes of the base64 text between the PEM lines; white space is skipped, '=' ends it.
bool pemBody(std::string_view pem, std::string* der) {
  const size_t begin = pem.find(kPublicKeyBegin);
  const size_t end = pem.find(kPublicKeyEnd);
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) return false;
  uint32_t bits = 0;
  int count = 0;
  for (const char c :
       pem.substr(begin + kPublicKeyBegin.size(), end - begin - kPublicKeyBegin.size())) {
    if (c == '=') break;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const int value = base64Value(c);
    if (value < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      der->push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return true;
}

bool publicKeyBytes(std::string_view pem, std::string* key) {
  std::string der;
  if (!pemBody(pem, &der) || der.size() != kPublicKeyPrefixSize + kKeySize ||
      der.compare(0, kPublicKeyPrefixSize, kPublicKeyPrefix, kPublicKeyPrefixSize) != 0) {
    return false;
  }
  *key = der.substr(kPublicKeyPrefixSize);
  return true;
}

// An unsigned number from its little-endian bytes.
Mpi littleEndianNumber(std::string_view bytes) {
  std::string bigEndian(bytes.rbegin(), bytes.rend());
  gcry_mpi_t value = nullptr;
  if (gcry_mpi_scan(&value, GCRYMPI_FMT_USG, bigEndian.data(), bigEndian.size(), nullptr) != 0) {
    return nullptr;
  }
  return Mpi(value);
}

// k = SHA-512(R || A || M) mod L, hashed in pieces: the message may be large.
Mpi challenge(std::string_view r, std::string_view a, std::string_view message, gcry_mpi_t order) {
  gcry_md_hd_t digest = nullptr;
  if (gcry_md_open(&digest, GCRY_MD_SHA512, 0) != 0) return nullptr;
  gcry_md_write(digest, r.data(), r.size());
  gcry_md_write(digest, a.data(), a.size());
  gcry_md_write(digest, message.data(), message.size());
  const unsigned char* hash = gcry_md_read(digest, GCRY_MD_SHA512);
  Mpi k = hash ? littleEndianNumber(std::string_view(reinterpret_cast<const char*>(hash), 64))
               : nullptr;
  gcry_md_close(digest);
  if (k) gcry_mpi_mod(k.get(), k.get(), order);
  return k;
}

// The 32-byte encoding of a point: y little-endian, the low bit of x in the top bit.
bool encodePoint(gcry_mpi_point_t point, gcry_ctx_t context, std::string* out) {
  const Mpi x(gcry_mpi_new(0));
  const Mpi y(gcry_mpi_new(0));
  if (gcry_mpi_ec_get_affine(x.get(), y.get(), point, context) != 0) return false;
  unsigned char bigEndian[kKeySize] = {};
  size_t written = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &written, y.get()) != 0 || written > kKeySize) {
    return false;
  }
  gcry_mpi_print(GCRYMPI_FMT_USG, bigEndian + kKeySize - written, written, &written, y.get());
  out->assign(reinterpret_cast<const char*>(bigEndian), kKeySize);
  std::reverse(out->begin(), out->end());
  if (gcry_mpi_test_bit(x.get(), 0)) (*out)[kKeySize - 1] |= static_cast<char>(0x80);
  return true;
}

// -P on the twisted Edwards curve: (-x, y).
Point negated(gcry_mpi_point_t point, gcry_ctx_t context) {
  const Mpi x(gcry_mpi_new(0));
  const Mpi y(gcry_mpi_new(0));
  const Mpi prime(gcry_mpi_ec_get_mpi("p", context, 1));
  if (!prime || gcry_mpi_ec_get_affine(x.get(), y.get(), point, context) != 0) return nullptr;
  gcry_mpi_subm(x.get(), prime.get(), x.get(), prime.get());
  const Mpi one(gcry_mpi_set_ui(nullptr, 1));
  Point result(gcry_mpi_point_new(0));
  gcry_mpi_point_set(result.get(), x.get(), y.get(), one.get());
  return result;
}

bool checkSignature(std::string_view message, std::string_view r, std::string_view s,
                    const std::string& a) {
  gcry_ctx_t raw = nullptr;
  if (gcry_mpi_ec_new(&raw, nullptr, "Ed25519") != 0) return false;
  const Context context(raw);
  const Mpi order(gcry_mpi_ec_get_mpi("n", raw, 1));
  const Point base(gcry_mpi_ec_get_point("g", raw, 1));
  const Mpi scalar = littleEndianNumber(s);
  if (!order || !base || !scalar || gcry_mpi_cmp(scalar.get(), order.get()) >= 0) return false;
  const Mpi k = challenge(r, a, message, order.get());
  const Mpi encodedKey(gcry_mpi_set_opaque_copy(nullptr, a.data(), kKeySize * 8));
  const Point key(gcry_mpi_point_new(0));
  if (!k || !encodedKey || gcry_mpi_ec_decode_point(key.get(), encodedKey.get(), raw) != 0) {
    return false;
  }
  const Point sb(gcry_mpi_point_new(0));
  const Point ka(gcry_mpi_point_new(0));
  gcry_mpi_ec_mul(sb.get(), scalar.get(), base.get(), raw);
  gcry_mpi_ec_mul(ka.get(), k.get(), key.get(), raw);
  const Point minusKa = negated(ka.get(), raw);
  if (!minusKa) return false;
  const Point sum(gcry_mpi_point_new(0));
  gcry_mpi_ec_add(sum.get(), sb.get(), minusKa.get(), raw);
  std::string encoded;
  return encodePoint(sum.get(), raw, &encoded) && encoded == r;
}

}  // namespace

bool Crypto::sha256(std::string_view data, uint8_t* out) {
  if (!ready()) return false;
  gcry_md_hash_buffer(GCRY_MD_SHA256, out, data.data(), data.size());
  return true;
}

bool Crypto::verify(std::string_view message, std::string_view signature,
                    std::string_view publicKeyPem) {
  std::string key;
  if (signature.size() != kSignatureSize || !ready() || !publicKeyBytes(publicKeyPem, &key)) {
    return false;
  }
  return checkSignature(message, signature.substr(0, kKeySize), signature.substr(kKeySize), key);
}

bool Crypto::isPublicKey(std::string_view publicKeyPem) {
  std::string key;
  return publicKeyBytes(publicKeyPem, &key);
}

// The Windows modules only check signatures; files are signed on the build machine (mrv-sign).
bool Crypto::sign(std::string_view, std::string_view, std::string*) {
  return false;
}

bool Crypto::generateKeyPair(std::string*, std::string*) {
  return false;
}

}  // namespace mrv::standin

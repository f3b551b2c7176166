#include "NtlmMessage.h"

#include <cstring>

#include "StandardBase64.h"

namespace mrv::test::e2e {

namespace {

constexpr char kScheme[] = "NTLM ";
constexpr char kSignature[] = "NTLMSSP";  // with its terminator: the eight signature bytes
constexpr size_t kSignatureBytes = sizeof kSignature;
constexpr size_t kTypeOffset = 8;
constexpr size_t kUserFieldOffset = 36;  // length (2), allocated (2), offset (4)
constexpr uint32_t kChallengeType = 2;
constexpr uint32_t kUnicodeAndNtlm = 0x00000201;

uint32_t readLittleEndian(const std::string& bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = width; i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

void appendLittleEndian(std::string& bytes, uint32_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

}  // namespace

std::optional<NtlmMessage> NtlmMessage::fromHeader(const std::string& value) {
  if (value.compare(0, sizeof kScheme - 1, kScheme) != 0) return std::nullopt;
  std::optional<std::string> bytes = StandardBase64::decode(value.substr(sizeof kScheme - 1));
  if (!bytes || bytes->size() < kTypeOffset + 4 ||
      std::memcmp(bytes->data(), kSignature, kSignatureBytes) != 0) {
    return std::nullopt;
  }
  const uint32_t type = readLittleEndian(*bytes, kTypeOffset, 4);
  return NtlmMessage(std::move(*bytes), type);
}

std::string NtlmMessage::challengeHeader() {
  std::string message(kSignature, kSignatureBytes);
  appendLittleEndian(message, kChallengeType, 4);
  appendLittleEndian(message, 0, 2);   // target name: length
  appendLittleEndian(message, 0, 2);   // allocated
  appendLittleEndian(message, 32, 4);  // offset: the end of this message
  appendLittleEndian(message, kUnicodeAndNtlm, 4);
  message += "\x01\x23\x45\x67\x89\xab\xcd\xef";
  return kScheme + StandardBase64::encode(message);
}

std::optional<std::string> NtlmMessage::userName() const {
  if (bytes_.size() < kUserFieldOffset + 8) return std::nullopt;
  const uint32_t length = readLittleEndian(bytes_, kUserFieldOffset, 2);
  const uint32_t offset = readLittleEndian(bytes_, kUserFieldOffset + 4, 4);
  if (length % 2 != 0 || offset > bytes_.size() || length > bytes_.size() - offset) {
    return std::nullopt;
  }
  std::string name;
  for (uint32_t at = offset; at < offset + length; at += 2) {
    name.push_back(static_cast<char>(readLittleEndian(bytes_, at, 2)));
  }
  return name;
}

}  // namespace mrv::test::e2e

/*
 * Turns NTLM header values into messages and builds the challenge a scripted proxy sends back.
 * Reading strips the scheme, decodes the base64, checks signature and type, and keeps the raw
 * bytes, from which the user name is taken on demand. Building goes the other way: fixed fields
 * first, then the payload they point to, with offsets counted from the start of the message. Both
 * directions share little-endian helpers that check no bounds, so sizes must be checked before
 * reading.
 */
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
// Signature 8, type 4, target name field 8, flags 4, server challenge 8, reserved 8 and target
// information field 8 make 48. A field added to the header must be counted here, or the payload
// offsets point to the wrong place.
constexpr size_t kChallengeHeaderBytes = 48;  // up to the payload, without a version
// Unicode, request target, NTLM, always sign, domain target, extended session security and
// target information.
constexpr uint32_t kChallengeFlags =
    0x00000001 | 0x00000004 | 0x00000200 | 0x00008000 | 0x00010000 | 0x00080000 | 0x00800000;
constexpr char kTargetName[] = "PROXYTEST";
constexpr char kServerName[] = "PROXY";
constexpr uint16_t kAvEnd = 0;
constexpr uint16_t kAvComputerName = 1;
constexpr uint16_t kAvDomainName = 2;

// Starts at the highest byte, so the bytes 34 12 give 0x1234. The caller guarantees that at +
// width lies within the bytes.
uint32_t readLittleEndian(const std::string& bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = width; i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

void appendLittleEndian(std::string& bytes, uint32_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// Right for ASCII only: each character gets a zero high byte, so "PROXY" becomes 10 bytes.
std::string utf16Le(const std::string& ascii) {
  std::string units;
  for (const char c : ascii) {
    units.push_back(c);
    units.push_back('\0');
  }
  return units;
}

// The length counts bytes, not characters: 18 for the nine letters of the target name.
void appendAttribute(std::string& list, uint16_t id, const std::string& value) {
  appendLittleEndian(list, id, 2);
  appendLittleEndian(list, static_cast<uint32_t>(value.size()), 2);
  list += value;
}

// Length, allocated length and offset of a field of the payload.
void appendField(std::string& message, size_t length, size_t offset) {
  appendLittleEndian(message, static_cast<uint32_t>(length), 2);
  appendLittleEndian(message, static_cast<uint32_t>(length), 2);
  appendLittleEndian(message, static_cast<uint32_t>(offset), 4);
}

}  // namespace

std::optional<NtlmMessage> NtlmMessage::fromHeader(const std::string& value) {
  // A value shorter than the scheme compares unequal, a bare "NTLM" included, so substr never
  // starts past the end.
  if (value.compare(0, sizeof kScheme - 1, kScheme) != 0) return std::nullopt;
  std::optional<std::string> bytes = StandardBase64::decode(value.substr(sizeof kScheme - 1));
  // Twelve bytes cover the signature and the type, so neither the comparison nor the read below
  // leaves the buffer.
  if (!bytes || bytes->size() < kTypeOffset + 4 ||
      std::memcmp(bytes->data(), kSignature, kSignatureBytes) != 0) {
    return std::nullopt;
  }
  // Read before the next line moves the bytes away.
  const uint32_t type = readLittleEndian(*bytes, kTypeOffset, 4);
  return NtlmMessage(std::move(*bytes), type);
}

std::string NtlmMessage::challengeHeader() {
  const std::string target = utf16Le(kTargetName);
  std::string targetInfo;
  appendAttribute(targetInfo, kAvDomainName, target);
  appendAttribute(targetInfo, kAvComputerName, utf16Le(kServerName));
  appendAttribute(targetInfo, kAvEnd, std::string());

  // The explicit length keeps the terminating zero, which is part of the signature.
  std::string message(kSignature, kSignatureBytes);
  appendLittleEndian(message, kChallengeType, 4);
  appendField(message, target.size(), kChallengeHeaderBytes);
  appendLittleEndian(message, kChallengeFlags, 4);
  message += "\x01\x23\x45\x67\x89\xab\xcd\xef";  // the server challenge
  message.append(8, '\0');                        // reserved
  // The information follows the 18 bytes of the target name, so its offset is 48 + 18 = 66.
  appendField(message, targetInfo.size(), kChallengeHeaderBytes + target.size());
  message += target + targetInfo;
  return kScheme + StandardBase64::encode(message);
}

std::optional<std::string> NtlmMessage::userName() const {
  if (bytes_.size() < kUserFieldOffset + 8) return std::nullopt;
  const uint32_t length = readLittleEndian(bytes_, kUserFieldOffset, 2);
  const uint32_t offset = readLittleEndian(bytes_, kUserFieldOffset + 4, 4);
  // Comparing with the space left after the offset avoids the sum offset + length, which could
  // wrap in 32 bits. An odd length would make the last two-byte read cross the field's end.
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

// Text helpers: base64Encode, strReplaceCharacterA.
#include "host/mrvCmnBS.h"

namespace mrv::cmnbs {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Text length of the encoding plus its terminator; 64 bits, as it passes 2^32 near the top.
uint64_t encodedCapacity(uint32_t length) {
  // Each started group of 3 bytes takes 4 characters: 4 bytes give (4 + 2) / 3 * 4 + 1 = 9.
  return (uint64_t{length} + 2) / 3 * 4 + 1;
}

void encodeGroup(const uint8_t* in, uint32_t count, char* out) {
  // Packs up to three bytes into 24 bits, with absent bytes as zero, and cuts them into four 6-bit
  // indexes. The single byte 0x4D gives 19, 16 and two pads: "TQ==".
  const uint32_t bits = (uint32_t{in[0]} << 16) | (count > 1 ? uint32_t{in[1]} << 8 : 0) |
                        (count > 2 ? uint32_t{in[2]} : 0);
  out[0] = kAlphabet[(bits >> 18) & 63];
  out[1] = kAlphabet[(bits >> 12) & 63];
  out[2] = count > 1 ? kAlphabet[(bits >> 6) & 63] : '=';
  out[3] = count > 2 ? kAlphabet[bits & 63] : '=';
}

int32_t encode(const uint8_t* source, uint32_t length, char* destination,
               uint32_t* destinationLength) {
  if (!destinationLength || (!source && length > 0)) return MRV_RUNTIME_INVALID_PARAMETER;
  const uint64_t needed = encodedCapacity(length);
  if (needed > UINT32_MAX) return MRV_RUNTIME_INVALID_PARAMETER;
  // Tested before the destination, so a caller can ask for the size with a null buffer and length
  // 0. The size reported here counts the terminator; the length reported on success doesn't.
  if (*destinationLength < needed) {
    *destinationLength = static_cast<uint32_t>(needed);
    return MRV_RUNTIME_BUFFER_TOO_SMALL;
  }
  if (!destination) return MRV_RUNTIME_INVALID_PARAMETER;
  char* out = destination;
  // The limit on needed also keeps done from wrapping past 2^32. An empty source skips the loop
  // and yields just the terminator.
  for (uint32_t done = 0; done < length; done += 3, out += 4) {
    encodeGroup(source + done, length - done < 3 ? length - done : 3, out);
  }
  *out = '\0';
  *destinationLength = static_cast<uint32_t>(out - destination);
  return MRV_RUNTIME_OK;
}

}  // namespace
}  // namespace mrv::cmnbs

extern "C" {

MRV_RUNTIME_API int32_t base64Encode(const uint8_t* source, uint32_t length, char* destination,
                                     uint32_t* destinationLength) {
  return mrv::cmnbs::encode(source, length, destination, destinationLength);
}

// The terminator is never a `find`: replacing it would run the text into whatever follows.
MRV_RUNTIME_API void strReplaceCharacterA(char* text, char find, char replacement) {
  if (!text || find == '\0') return;
  // With a NUL replacement the loop still runs to the original end, since it steps on before
  // testing the next character.
  for (char* at = text; *at; ++at) {
    if (*at == find) *at = replacement;
  }
}

}  // extern "C"

/*
 * Encodes into a local string and swaps it into the result last, so a refusal or an exception
 * leaves the caller's text as it was.
 */
#include "exchange/UrlBase64.h"

#include <cstdint>

#include "host/mrvCmnBS.h"

namespace mrv::strupdate {

bool encodeUrlBase64(const std::string& bytes, std::string& text) {
  // Four characters per started group of three bytes, plus the terminator: 4 bytes need 4 * 2 + 1
  // = 9.
  const uint64_t capacity = 4 * ((static_cast<uint64_t>(bytes.size()) + 2) / 3) + 1;
  if (capacity > UINT32_MAX) return false;
  std::string encoded(static_cast<size_t>(capacity), '\0');
  uint32_t length = static_cast<uint32_t>(capacity);
  if (base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()),
                   static_cast<uint32_t>(bytes.size()), encoded.data(),
                   &length) != MRV_RUNTIME_OK ||
      length >= capacity) {
    return false;
  }
  encoded.resize(length);  // keeps the terminator the in-place replacement stops at
  strReplaceCharacterA(encoded.data(), '+', '-');
  strReplaceCharacterA(encoded.data(), '/', '_');
  text.swap(encoded);
  return true;
}

}  // namespace mrv::strupdate

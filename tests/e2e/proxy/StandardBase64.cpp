#include "StandardBase64.h"

#include "e2e/support/RequestFrame.h"

namespace mrv::test::e2e {

namespace {

// The two alphabets differ in two characters only; a character of the other alphabet becomes
// one that neither has, so strictness survives the translation.
std::string translate(std::string text, char from62, char from63, char to62, char to63) {
  for (char& c : text) {
    if (c == from62) {
      c = to62;
    } else if (c == from63) {
      c = to63;
    } else if (c == to62 || c == to63) {
      c = '!';
    }
  }
  return text;
}

}  // namespace

std::string StandardBase64::encode(const std::string& bytes) {
  return translate(RequestFrame::encodeUrlBase64(bytes), '-', '_', '+', '/');
}

std::optional<std::string> StandardBase64::decode(std::string_view text) {
  return RequestFrame::decodeUrlBase64(translate(std::string(text), '+', '/', '-', '_'));
}

}  // namespace mrv::test::e2e

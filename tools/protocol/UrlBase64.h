// Base64 as the request frame travels in the URL path: the RFC 4648 alphabet with '+' written
// as '-' and '/' as '_', '=' padding kept. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace mrv::protocol {

enum class Base64Form {
  // Exactly what the client writes: URL alphabet, whole groups of four, padding only at the end.
  UrlStrict,
  // Either alphabet, padding optional, surrounding white space ignored (for people pasting).
  Lenient,
};

std::string encodeUrlBase64(std::string_view bytes);
std::string encodeBase64(std::string_view bytes);

// False with `error` naming the first fault and its offset; `bytes` is then not to be used.
bool decodeBase64(std::string_view text, Base64Form form, std::string& bytes, std::string& error);

}  // namespace mrv::protocol

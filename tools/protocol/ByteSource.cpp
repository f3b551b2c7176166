/*
 * Turns a byte string written as text into raw bytes. resolve() splits the text at its first colon
 * and passes the rest to the decoder for that prefix. A failure returns false with a message in
 * error; bytes is meaningful only after true, since decodeHex() can stop with part of the result
 * already in it.
 */
#include "protocol/ByteSource.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "protocol/UrlBase64.h"

namespace mrv::protocol {
namespace {

// Used by hasPrefix() alone. resolve() compares the prefixes itself, so a new kind has to be added
// in both places.
constexpr std::string_view kPrefixes[] = {"hex:", "text:", "b64:", "file:", "random:"};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool randomBytes(std::string_view count, const ByteSourceRules& rules, std::string& bytes,
                 std::string& error) {
  size_t size = 0;
  const auto [end, fault] = std::from_chars(count.data(), count.data() + count.size(), size);
  // from_chars stops at the first character that is not a digit, so the end is compared too: "12k"
  // is refused. An empty count and one too large for size_t arrive as a fault.
  if (fault != std::errc() || end != count.data() + count.size()) {
    error = "random: wants a byte count, not '" + std::string(count) + "'";
    return false;
  }
  // Tested before the resize, so an oversized request allocates nothing.
  if (size > rules.maxRandom) {
    error = "random:" + std::to_string(size) + " is above the limit of " +
            std::to_string(rules.maxRandom) + " bytes";
    return false;
  }
  // One generator per thread, seeded on first use, so no lock is needed.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  bytes.resize(size);
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return true;
}

bool fileBytes(std::string_view path, const ByteSourceRules& rules, std::string& bytes,
               std::string& error) {
  if (!rules.allowFiles) {
    error = "file: is not accepted here";
    return false;
  }
  std::string full(path);
  // With the base folder "/data", "a.bin" becomes "/data/a.bin"; an absolute path is used as
  // written.
  if (!full.empty() && full.front() != '/' && !rules.baseFolder.empty()) {
    full = rules.baseFolder + "/" + full;
  }
  return ByteSource::readFile(full, bytes, error);
}

}  // namespace

bool ByteSource::hasPrefix(std::string_view written) {
  for (std::string_view prefix : kPrefixes) {
    if (written.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

bool ByteSource::resolve(std::string_view written, const ByteSourceRules& rules, std::string& bytes,
                         std::string& error) {
  const size_t colon = written.find(':');
  // The kind keeps its colon: "text:a:b" gives "text:" and "a:b". With no colon the kind is empty,
  // matches nothing and ends in the error below.
  const std::string_view kind = written.substr(0, colon == std::string_view::npos ? 0 : colon + 1);
  const std::string_view value = written.substr(kind.size());
  if (kind == "hex:") return decodeHex(value, bytes, error);
  if (kind == "text:") {
    bytes.assign(value);
    return true;
  }
  if (kind == "b64:") {
    if (decodeBase64(value, Base64Form::Lenient, bytes, error)) return true;
    error = "b64: " + error;
    return false;
  }
  if (kind == "file:") return fileBytes(value, rules, bytes, error);
  if (kind == "random:") return randomBytes(value, rules, bytes, error);
  error = "'" + std::string(written) +
          "' is not a byte string (write hex:, text:, b64:, file: or " + "random: before it)";
  return false;
}

bool ByteSource::decodeHex(std::string_view hex, std::string& bytes, std::string& error) {
  bytes.clear();
  // The first digit of a pair waits here, and -1 means none is waiting. For "0a" it holds 0, then
  // 10 completes the byte 10. Separators are skipped even inside a pair, so "0_a" gives the same
  // byte.
  int high = -1;
  for (size_t at = 0; at < hex.size(); ++at) {
    if (hex[at] == ' ' || hex[at] == '_') continue;
    const int value = hexValue(hex[at]);
    if (value < 0) {
      error = "hex: '" + std::string(1, hex[at]) + "' at offset " + std::to_string(at) +
              " is not a hexadecimal digit";
      return false;
    }
    if (high < 0) {
      high = value;
    } else {
      bytes += static_cast<char>((high << 4) | value);
      high = -1;
    }
  }
  if (high >= 0) {
    error = "hex: odd number of digits";
    return false;
  }
  return true;
}

std::string ByteSource::hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char byte : bytes) {
    // A plain char may be signed, and a negative value would index before the table. Byte 0xAF
    // gives 10 and 15, so "af".
    text += kDigits[static_cast<unsigned char>(byte) >> 4];
    text += kDigits[static_cast<unsigned char>(byte) & 15];
  }
  return text;
}

bool ByteSource::readFile(const std::string& path, std::string& bytes, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream contents;
  contents << in.rdbuf();
  // An empty file sets the fail bit on contents, not on in, so it passes here and yields no bytes.
  if (in.bad()) {
    error = "cannot read " + path;
    return false;
  }
  bytes = std::move(contents).str();
  return true;
}

}  // namespace mrv::protocol

/*
 * Takes request frames apart and builds response frames. A frame is the byte 3, one length byte, a
 * header of that length, and the payload, which is the rest. A request frame travels as URL-safe
 * base64 after "/R/" in the URL, so it is decoded before it is split. Malformed input gives
 * nullopt.
 */
#include "transport/WireHelpers.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace mrv::test {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet(char c) {
  // strchr also finds the terminating zero, which would make a zero character count as value 64.
  const char* found = c ? std::strchr(kAlphabet, c) : nullptr;
  return found ? static_cast<int>(found - kAlphabet) : -1;
}

}  // namespace

std::optional<std::string> decodeUrlBase64(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  for (size_t group = 0; group < text.size(); group += 4) {
    uint32_t bits = 0;
    int padding = 0;
    for (size_t i = 0; i < 4; ++i) {
      const char c = text[group + i];
      const int value = sextet(c);
      // Padding is accepted only in the last two places of the last group, and only more padding
      // may follow it. "QQ==" has padding 2 and yields one byte, "A".
      if (c == '=' && group + 4 == text.size() && i >= 2) {
        ++padding;
      } else if (value < 0 || padding > 0) {
        return std::nullopt;
      }
      bits = bits << 6 | static_cast<uint32_t>(value < 0 ? 0 : value);
    }
    for (int i = 0; i < 3 - padding; ++i) bytes.push_back(static_cast<char>(bits >> (16 - 8 * i)));
  }
  return bytes;
}

std::optional<Frame> splitFrame(const std::string& bytes) {
  if (bytes.size() < 2 || bytes[0] != 3) return std::nullopt;
  // Read as unsigned, so that a length byte of 0xC8 means 200 and not -56.
  const size_t length = static_cast<uint8_t>(bytes[1]);
  if (2 + length > bytes.size()) return std::nullopt;
  return Frame{bytes.substr(2, length), bytes.substr(2 + length)};
}

std::optional<Frame> frameOfUrl(const std::string& url) {
  const size_t path = url.find("/R/");
  if (path == std::string::npos) return std::nullopt;
  const std::optional<std::string> bytes = decodeUrlBase64(url.substr(path + 3));
  if (!bytes) return std::nullopt;
  return splitFrame(*bytes);
}

std::string responseFrame(const ::StrUpyResponseHeader& header, const std::string& payload) {
  const std::string bytes = header.SerializePartialAsString();
  // The braces make a string of these two bytes; parentheses would repeat the size byte three
  // times.
  return std::string{3, static_cast<char>(bytes.size())} + bytes + payload;
}

std::optional<std::string> inflate(const std::string& stream) {
  // The unpacked size is unknown, so a full buffer means another try with four times the room,
  // from 4 KiB up to 16 MiB.
  for (uLongf capacity = 4096; capacity <= (1u << 24); capacity *= 4) {
    std::vector<Bytef> out(capacity);
    uLongf length = capacity;
    const int result = uncompress(out.data(), &length,
                                  reinterpret_cast<const Bytef*>(stream.data()), stream.size());
    if (result == Z_OK) return std::string(reinterpret_cast<char*>(out.data()), length);
    if (result != Z_BUF_ERROR) return std::nullopt;
  }
  return std::nullopt;
}

::QSTAT qstatOf(int32_t id, int64_t timeStamp, int32_t type) {
  ::QSTAT q;
  q.set_id(id);
  q.set_time_stamp(timeStamp);
  q.set_type(type);
  return q;
}

}  // namespace mrv::test

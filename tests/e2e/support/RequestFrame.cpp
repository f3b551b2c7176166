/*
 * Takes a request target apart in stages: find the marker, drop the query, decode the base64,
 * check the marker and length bytes, parse the header. Each stage sets its flag only after it has
 * passed, and a failure returns what was gathered so far, so the flags show how far a request was
 * well formed.
 */
#include "RequestFrame.h"

#include <algorithm>

#include "strupdate/WireFormat.h"

namespace mrv::test::e2e {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kFrameMarker = 3;

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Number of '=' at the end of a group, or -1 when padding stands where it must not.
int paddingOf(std::string_view group, bool last) {
  // Counts back from the last character and stops at the first other one: "QQ=A" counts 0, and its
  // '=' is then refused by sextet().
  int pad = 0;
  for (int i = 3; i >= 0 && group[i] == '='; --i) ++pad;
  if (pad > 2 || (pad > 0 && !last)) return -1;
  return pad;
}

}  // namespace

std::optional<std::string> RequestFrame::decodeUrlBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t at = 0; at < text.size(); at += 4) {
    const std::string_view group = text.substr(at, 4);
    const int pad = paddingOf(group, at + 4 == text.size());
    if (pad < 0) return std::nullopt;
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
      const int value = i < 4 - pad ? sextet(group[i]) : 0;
      if (value < 0) return std::nullopt;
      bits = bits << 6 | static_cast<uint32_t>(value);
    }
    // Padded places count as zero bits: "QQ==" gives 0x410000 and pad 2, so only 0x41 is written.
    out.push_back(static_cast<char>(bits >> 16));
    if (pad < 2) out.push_back(static_cast<char>(bits >> 8 & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(bits & 0xFF));
  }
  return out;
}

std::string RequestFrame::encodeUrlBase64(const std::string& bytes) {
  std::string out;
  for (size_t at = 0; at < bytes.size(); at += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - at);
    uint32_t bits = 0;
    for (size_t i = 0; i < 3; ++i) {
      bits = bits << 8 | (i < n ? static_cast<uint8_t>(bytes[at + i]) : 0u);
    }
    for (size_t i = 0; i < 4; ++i) {
      // n bytes fill n + 1 characters and '=' the rest: the single byte 0x41 becomes "QQ==".
      out.push_back(i <= n ? kAlphabet[bits >> (18 - 6 * i) & 0x3F] : '=');
    }
  }
  return out;
}

RequestFrame RequestFrame::fromTarget(const std::string& target) {
  RequestFrame frame;
  const size_t marker = target.rfind("/R/");
  if (marker == std::string::npos) return frame;
  frame.found = true;
  frame.text = target.substr(marker + 3);
  frame.text = frame.text.substr(0, frame.text.find('?'));
  const std::optional<std::string> bytes = decodeUrlBase64(frame.text);
  if (!bytes) return frame;
  frame.base64Valid = true;
  frame.bytes = *bytes;
  if (frame.bytes.size() < 2 || frame.bytes[0] != kFrameMarker) return frame;
  // Read as unsigned, since char may be signed: a length byte of 0xC8 must give 200, not -56.
  const size_t headerSize = static_cast<uint8_t>(frame.bytes[1]);
  if (2 + headerSize > frame.bytes.size()) return frame;
  frame.layoutValid = true;
  frame.headerBytes = frame.bytes.substr(2, headerSize);
  frame.payload = frame.bytes.substr(2 + headerSize);
  frame.headerParsed = mrv::strupdate::parseMessage(frame.header, frame.headerBytes);
  return frame;
}

}  // namespace mrv::test::e2e

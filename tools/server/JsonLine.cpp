#include "server/JsonLine.h"

#include <cstdio>

namespace mrv::server {
namespace {

// Length of the UTF-8 sequence at text[at], or 0 when it is not valid UTF-8.
size_t utf8Length(std::string_view text, size_t at) {
  // Without the cast, a signed char would make a lead byte such as 0xE2 negative, and the
  // comparison below would give length 0 instead of 3.
  const auto lead = static_cast<unsigned char>(text[at]);
  const size_t length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

void appendEscaped(std::string& out, unsigned char byte) {
  char code[8];
  std::snprintf(code, sizeof code, "\\u%04x", byte);
  out += code;
}

}  // namespace

void JsonLine::appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    switch (byte) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      appendEscaped(out, byte);
    } else if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else if (const size_t length = utf8Length(text, at)) {
      out.append(text.substr(at, length));
      // The loop's own ++at moves past the last byte: a three-byte sequence adds 2 here.
      at += length - 1;
    } else {
      appendEscaped(out, byte);
    }
  }
  out += '"';
}

std::string JsonLine::quoted(std::string_view text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

void JsonLine::key(std::string_view name) {
  body_ += body_.empty() ? "{" : ",";
  appendQuoted(body_, name);
  body_ += ':';
}

JsonLine& JsonLine::text(std::string_view key, std::string_view value) {
  this->key(key);
  appendQuoted(body_, value);
  return *this;
}

JsonLine& JsonLine::number(std::string_view key, int64_t value) {
  this->key(key);
  body_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::boolean(std::string_view key, bool value) {
  this->key(key);
  body_ += value ? "true" : "false";
  return *this;
}

JsonLine& JsonLine::null(std::string_view key) {
  this->key(key);
  body_ += "null";
  return *this;
}

JsonLine& JsonLine::raw(std::string_view key, std::string_view json) {
  this->key(key);
  body_.append(json);
  return *this;
}

std::string JsonLine::finish() {
  std::string object = body_.empty() ? "{}" : std::move(body_) + "}";
  // A moved-from string has an unspecified value; the next key() needs it empty to write "{".
  body_.clear();
  return object;
}

}  // namespace mrv::server

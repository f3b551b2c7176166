/*
 * Walks a message by protobuf reflection, so a field added to the schema is written without a
 * change here. appendObject lists the fields, appendField writes key and value, and appendValue
 * picks the form by type, calling appendObject again for a nested message. Whether a string field
 * is valid UTF-8 decides both its key and the form of its value, so keyOf and the value writers
 * must apply the same test.
 */
#include "server/MessageJson.h"

#include <cstdio>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "protocol/UrlBase64.h"
#include "server/JsonLine.h"

namespace mrv::server {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

std::string hexOf(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char byte : bytes) {
    // The cast keeps the index within 0 to 15 where char is signed; byte 0xAF gives 10 and 15, so
    // "af".
    hex += kDigits[uint8_t(byte) >> 4];
    hex += kDigits[uint8_t(byte) & 15];
  }
  return hex;
}

void appendObject(std::string& out, const Message& message);

void appendBytes(std::string& out, const FieldDescriptor& field, const std::string& bytes) {
  // Chosen by field name alone, at any depth of nesting.
  const bool hex = field.name() == "ciid";
  JsonLine::appendQuoted(out, hex ? hexOf(bytes) : protocol::encodeBase64(bytes));
}

// One value of `field`; `index` is -1 for a field that is not repeated.
void appendValue(std::string& out, const Message& message, const FieldDescriptor& field,
                 int index) {
  const Reflection& r = *message.GetReflection();
  const bool one = index < 0;
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      out += std::to_string(one ? r.GetInt32(message, &field)
                                : r.GetRepeatedInt32(message, &field, index));
      return;
    case FieldDescriptor::CPPTYPE_UINT32:
      out += std::to_string(one ? r.GetUInt32(message, &field)
                                : r.GetRepeatedUInt32(message, &field, index));
      return;
    case FieldDescriptor::CPPTYPE_INT64:
      out += std::to_string(one ? r.GetInt64(message, &field)
                                : r.GetRepeatedInt64(message, &field, index));
      return;
    case FieldDescriptor::CPPTYPE_UINT64:
      out += std::to_string(one ? r.GetUInt64(message, &field)
                                : r.GetRepeatedUInt64(message, &field, index));
      return;
    case FieldDescriptor::CPPTYPE_BOOL:
      out += (one ? r.GetBool(message, &field) : r.GetRepeatedBool(message, &field, index))
                 ? "true"
                 : "false";
      return;
    case FieldDescriptor::CPPTYPE_ENUM:
      // Enums are written as numbers, so a value without a name in the schema is still shown.
      out += std::to_string(one ? r.GetEnumValue(message, &field)
                                : r.GetRepeatedEnumValue(message, &field, index));
      return;
    case FieldDescriptor::CPPTYPE_STRING: {
      const std::string value =
          one ? r.GetString(message, &field) : r.GetRepeatedString(message, &field, index);
      // Protobuf gives string and bytes fields the same C++ type, so the declared type has to tell
      // them apart. For a single string field this test matches the one in keyOf.
      if (field.type() == FieldDescriptor::TYPE_BYTES || !isUtf8(value)) {
        appendBytes(out, field, value);
      } else {
        JsonLine::appendQuoted(out, value);
      }
      return;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      appendObject(
          out, one ? r.GetMessage(message, &field) : r.GetRepeatedMessage(message, &field, index));
      return;
    default:
      out += "null";  // float and double do not occur in the schema
      return;
  }
}

// The key of a string field that is not UTF-8 says so, so a reader knows to decode base64.
std::string keyOf(const Message& message, const FieldDescriptor& field) {
  if (field.type() != FieldDescriptor::TYPE_STRING) return field.name();
  const Reflection& r = *message.GetReflection();
  if (field.is_repeated()) {
    for (int i = 0; i < r.FieldSize(message, &field); ++i) {
      // An array has only one key, so a single element that is not UTF-8 renames the whole field.
      if (!isUtf8(r.GetRepeatedString(message, &field, i))) return field.name() + "_base64";
    }
    return field.name();
  }
  return isUtf8(r.GetString(message, &field)) ? field.name() : field.name() + "_base64";
}

void appendField(std::string& out, const Message& message, const FieldDescriptor& field) {
  JsonLine::appendQuoted(out, keyOf(message, field));
  out += ':';
  if (!field.is_repeated()) return appendValue(out, message, field, -1);
  // Decided once for the whole array. With the elements "ok" and the byte 0xFF the key ends in
  // _base64, so "ok" must be encoded too; appendValue, which tests each element by itself, would
  // write it as plain text.
  const bool base64 =
      field.type() == FieldDescriptor::TYPE_STRING && keyOf(message, field) != field.name();
  out += '[';
  const Reflection& r = *message.GetReflection();
  for (int i = 0; i < r.FieldSize(message, &field); ++i) {
    if (i > 0) out += ',';
    if (base64) {
      appendBytes(out, field, r.GetRepeatedString(message, &field, i));
    } else {
      appendValue(out, message, field, i);
    }
  }
  out += ']';
}

void appendObject(std::string& out, const Message& message) {
  std::vector<const FieldDescriptor*> fields;
  // Returns only fields that are set, or not empty if repeated, ordered by field number; a message
  // with none gives {}.
  message.GetReflection()->ListFields(message, &fields);
  out += '{';
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    appendField(out, message, *fields[i]);
  }
  out += '}';
}

}  // namespace

bool isUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const auto lead = uint8_t(text[at]);
    if (lead < 0x80) {
      ++at;
      continue;
    }
    // Lead bytes 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong
    // forms, and those from 0xF5 on lie beyond U+10FFFF.
    const size_t length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return false;
    for (size_t i = 1; i < length; ++i) {
      if ((uint8_t(text[at + i]) & 0xC0) != 0x80) return false;
    }
    // Exists, since length is at least 2 here. Its range is narrower after four leads: E0 80 and
    // F0 80 would be overlong, ED A0 starts a surrogate (U+D800), and F4 90 is U+110000, past the
    // last code point.
    const auto second = uint8_t(text[at + 1]);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
      return false;
    }
    at += length;
  }
  return true;
}

std::string messageJson(const Message& message) {
  std::string json;
  appendObject(json, message);
  return json;
}

}  // namespace mrv::server

/*
 * Prints protobuf messages as text with readable remarks behind chosen values, and parses such
 * text back. makePrinter() ties a small value printer to each field that gets a remark; each of
 * these writes the plain value through its base class first and then adds the remark through
 * comment(), so the value the parser reads stays the same. print() builds the combined printer on
 * its first call and shares it with later ones, while parse() makes its own parser and error
 * collector per call.
 */
#include "protocol/MessageText.h"

#include <memory>

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include "mrvwire/strupdate.pb.h"
#include "protocol/Ipv4Text.h"
#include "protocol/MessageTypes.h"
#include "protocol/WireTime.h"
#include "protocol/ZlibDump.h"

namespace mrv::protocol {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::TextFormat;
using Generator = TextFormat::BaseTextGenerator;

constexpr char kPackage[] = "mrv.wire.";

// The '#' makes the parser skip the rest of the line, so `text` must hold no line break: whatever
// followed the break would be read as a field. DumpPrinter escapes its inflated text, which keeps
// it on one line.
void comment(Generator* out, const std::string& text) {
  out->PrintString("  # " + text);
}

class TypePrinter : public TextFormat::FastFieldValuePrinter {
 public:
  void PrintInt32(int32_t value, Generator* out) const override {
    FastFieldValuePrinter::PrintInt32(value, out);
    comment(out, qstatTypeName(value));
  }
};

class TimePrinter : public TextFormat::FastFieldValuePrinter {
 public:
  void PrintInt64(int64_t value, Generator* out) const override {
    FastFieldValuePrinter::PrintInt64(value, out);
    comment(out, wireSecondsText(value));
  }
};

class AddressPrinter : public TextFormat::FastFieldValuePrinter {
 public:
  explicit AddressPrinter(bool firstOctetHigh) : firstOctetHigh_(firstOctetHigh) {}
  void PrintInt32(int32_t value, Generator* out) const override {
    FastFieldValuePrinter::PrintInt32(value, out);
    const auto bits = static_cast<uint32_t>(value);
    comment(out, firstOctetHigh_ ? ipv4FirstOctetHigh(bits) : ipv4FirstOctetLow(bits));
  }

 private:
  bool firstOctetHigh_;
};

class DumpPrinter : public TextFormat::FastFieldValuePrinter {
 public:
  void PrintBytes(const std::string& value, Generator* out) const override {
    FastFieldValuePrinter::PrintBytes(value, out);
    std::string text;
    if (inflateDump(value, text)) {
      comment(out, "zlib: \"" + google::protobuf::CEscape(text) + "\"");
    } else {
      comment(out, "not a zlib stream");
    }
  }
};

class VersionPrinter : public TextFormat::FastFieldValuePrinter {
 public:
  void PrintBytes(const std::string& value, Generator* out) const override {
    FastFieldValuePrinter::PrintBytes(value, out);
    if (value.size() != 4) return comment(out, "not 4 bytes");
    uint32_t version = 0;
    // The least significant byte comes first: the bytes 01 02 00 00 give 0x0201, version 513. The
    // cast keeps a byte of 0x80 or more from being sign-extended over the bits already gathered.
    for (int i = 3; i >= 0; --i) version = (version << 8) | static_cast<unsigned char>(value[i]);
    comment(out, "version " + std::to_string(version));
  }
};

// The ciid as the server's log and admin interface show it.
class CiidPrinter : public TextFormat::FastFieldValuePrinter {
 public:
  void PrintBytes(const std::string& value, Generator* out) const override {
    FastFieldValuePrinter::PrintBytes(value, out);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char byte : value) {
      // A plain `char` can be negative; the cast keeps both indexes within 0..15. Byte 0x9f gives
      // '9', then 'f'.
      hex += kDigits[static_cast<unsigned char>(byte) >> 4];
      hex += kDigits[static_cast<unsigned char>(byte) & 15];
    }
    comment(out, "hex " + hex);
  }
};

const FieldDescriptor* field(const google::protobuf::Descriptor* type, const char* name) {
  return type->FindFieldByName(name);
}

// The printer takes ownership of each value printer registered with it, so every registration
// needs a `new` of its own, even the two for ciid. Fields are looked up by name at run time, so
// the names here must follow the schema.
std::unique_ptr<TextFormat::Printer> makePrinter() {
  auto printer = std::make_unique<TextFormat::Printer>();
  printer->RegisterFieldValuePrinter(field(wire::QSTAT::descriptor(), "type"), new TypePrinter);
  printer->RegisterFieldValuePrinter(field(wire::QSTAT::descriptor(), "time_stamp"),
                                     new TimePrinter);
  printer->RegisterFieldValuePrinter(
      field(wire::StrUpyResponsePayloadReject::descriptor(), "ipv4_servers"),
      new AddressPrinter(true));
  printer->RegisterFieldValuePrinter(
      field(wire::StrUpyRequestPayloadProxy::descriptor(), "local_ip"), new AddressPrinter(false));
  printer->RegisterFieldValuePrinter(field(wire::ErrorDump::descriptor(), "dump"), new DumpPrinter);
  printer->RegisterFieldValuePrinter(field(wire::StrUpyRequestHeader::descriptor(), "vps_version"),
                                     new VersionPrinter);
  printer->RegisterFieldValuePrinter(field(wire::StrUpyRequestHeader::descriptor(), "ciid"),
                                     new CiidPrinter);
  printer->RegisterFieldValuePrinter(field(wire::StrUpyResponseHeader::descriptor(), "ciid"),
                                     new CiidPrinter);
  return printer;
}

// One text can yield several errors; the first is kept and later ones are dropped.
class CollectFirstError : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int line, google::protobuf::io::ColumnNumber column,
                const std::string& message) override {
    if (!first_.empty()) return;
    first_ = std::to_string(line + 1) + ":" + std::to_string(column + 1) + ": " + message;
    // The classes live in a package of their own; the schema's names have none.
    for (size_t at; (at = first_.find(kPackage)) != std::string::npos;) {
      // `sizeof` includes the terminating zero, hence the 1 taken off. Each pass shortens the
      // text, so the loop ends.
      first_.erase(at, sizeof kPackage - 1);
    }
  }
  const std::string& first() const { return first_; }

 private:
  std::string first_;
};

}  // namespace

std::string MessageText::print(const google::protobuf::Message& message) {
  // Initialization of a local static is thread-safe, and printing does not change the printer, so
  // concurrent calls can share it.
  static const std::unique_ptr<TextFormat::Printer> printer = makePrinter();
  std::string text;
  printer->PrintToString(message, &text);
  return text;
}

bool MessageText::parse(std::string_view text, google::protobuf::Message& message,
                        std::string& error) {
  CollectFirstError errors;
  TextFormat::Parser parser;
  parser.RecordErrorsTo(&errors);
  parser.AllowPartialMessage(true);
  if (parser.ParseFromString(std::string(text), &message)) return true;
  // The fixed words cover a parser that fails without reporting an error. On success `error` is
  // left untouched.
  error = message.GetDescriptor()->name() +
          " text: " + (errors.first().empty() ? "not readable" : errors.first());
  return false;
}

}  // namespace mrv::protocol

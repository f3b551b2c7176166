// Byte-exact encodings of the wire messages. The bytes are shared with the server, the scan engine
// and state files already on disk, so every field is pinned in both directions.
#include <google/protobuf/stubs/common.h>
#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "WireBytes.h"
#include "strupdate/strupdate.pb.h"

namespace mrv::test {
namespace {

// Pins the wire messages to exact bytes, both when written and when read. Each table row names a
// message type, a function that fills it and the expected hex. Case wraps these into encode and
// decode functions of one common type, so a single loop can run rows of different message types.
// The tests after the table cover type names, serialization without a required id, and the size of
// a full request header.
struct WireCase {
  const char* name;
  std::function<std::string()> encode;
  std::function<testing::AssertionResult(const std::string&)> decode;
  const char* hex;
};

// Decoding must put every byte into a declared field (nothing left unknown) and hold the same
// values as the message the row builds.
template <class M>
WireCase Case(const char* name, std::function<void(M&)> fill, const char* hex) {
  // Captures fill by copy, because the closure is kept in the returned row and runs after Case has
  // returned.
  auto encode = [fill] {
    M message;
    fill(message);
    // The plain call checks required fields in some builds, so a row must set the id of each qstat
    // it creates.
    return message.SerializeAsString();
  };
  auto decode = [encode](const std::string& wire) -> testing::AssertionResult {
    M parsed;
    if (!parsed.ParseFromString(wire)) return testing::AssertionFailure() << "does not parse";
    // A wrong field number in the hex would still parse; its bytes would only land in the unknown
    // fields. This check catches that.
    if (!parsed.unknown_fields().empty())
      return testing::AssertionFailure()
             << "not in a declared field: " << Hex(parsed.unknown_fields());
    // Lite messages offer no field-by-field comparison, so the two messages are compared through
    // their encodings.
    if (parsed.SerializeAsString() != encode())
      return testing::AssertionFailure() << "parsed into " << Hex(parsed.SerializeAsString());
    return testing::AssertionSuccess();
  };
  return {name, encode, decode, hex};
}

void SetQstat(QSTAT& q, int32_t id, int64_t time_stamp, int32_t type) {
  q.set_id(id);
  q.set_time_stamp(time_stamp);
  q.set_type(type);
}

// The definitions version travels as 4 bytes, least significant first.
std::string LeastSignificantFirst(uint32_t value) {
  std::string bytes;
  // Shifting makes the order independent of the host's own byte order. 258 is 0x0102 and gives 02
  // 01 00 00.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  return bytes;
}

// A tag is the field number times 8 plus the wire type: 08, 10 and 18 are varint fields 1, 2 and
// 3, and 12 is field 2 with a length. Varints carry 7 bits per byte, lowest first, so E8 07 is
// 0x68 + 7 * 128 = 1000 and 80 0A is 10 * 128 = 1280. Changing a field's number or type changes
// its row's bytes.
TEST(WireEncoding, EveryFieldHasItsNumberTypeAndValueBytes) {
  using Header = StrUpyRequestHeader;
  using Proxy = StrUpyRequestPayloadProxy;
  using Reject = StrUpyResponsePayloadReject;
  const WireCase cases[] = {
      Case<QSTAT>(
          "qstat", [](QSTAT& m) { SetQstat(m, 3, 1000, 1280); }, "08 03 10 E8 07 18 80 0A"),
      Case<QSTAT>(
          "64-bit time_stamp, negative id and type",
          [](QSTAT& m) { SetQstat(m, -1, 1700000000000, -2); },
          "08 FF FF FF FF FF FF FF FF FF 01 10 80 D0 95 FF BC 31 "
          "18 FE FF FF FF FF FF FF FF FF 01"),
      Case<ErrorDump>(
          "negative error_code takes 10 value bytes", [](ErrorDump& m) { m.set_error_code(-1); },
          "08 FF FF FF FF FF FF FF FF FF 01"),
      Case<ErrorDump>(
          "dump", [](ErrorDump& m) { m.set_dump(Bytes("01 02")); }, "12 02 01 02"),
      Case<ErrorDump>(
          "proxy", [](ErrorDump& m) { m.mutable_proxy()->set_via("v"); }, "1A 03 3A 01 76"),
      Case<Header>(
          "guid", [](Header& m) { m.set_guid("g"); }, "0A 01 67"),
      Case<Header>(
          "vps_version of definitions 258",
          [](Header& m) { m.set_vps_version(LeastSignificantFirst(258)); }, "12 04 02 01 00 00"),
      Case<Header>(
          "round_time", [](Header& m) { m.set_round_time(300); }, "18 AC 02"),
      Case<Header>(
          "ciid", [](Header& m) { m.set_ciid(Bytes("AB")); }, "22 01 AB"),
      Case<Header>(
          "qstats, one tag per element",
          [](Header& m) {
            // Message elements cannot be packed, so each one carries its own tag 2A and its own
            // length.
            m.add_qstats()->set_id(1);
            m.add_qstats()->set_id(2);
          },
          "2A 02 08 01 2A 02 08 02"),
      Case<Header>(
          "qstat", [](Header& m) { m.mutable_qstat()->set_id(4); }, "32 02 08 04"),
      Case<Header>(
          "client_type", [](Header& m) { m.set_client_type(2); }, "38 02"),
      Case<Header>(
          "hardware_id", [](Header& m) { m.set_hardware_id("h"); }, "42 01 68"),
      Case<StrUpyRequestPayload>(
          "payload error_dump",
          [](StrUpyRequestPayload& m) { m.mutable_error_dump()->set_error_code(5); },
          "0A 02 08 05"),
      Case<StrUpyRequestPayloadEcho>(
          "echo error_dump",
          [](StrUpyRequestPayloadEcho& m) { m.mutable_error_dump()->set_error_code(5); },
          "0A 02 08 05"),
      Case<StrUpyRequestPayloadEcho>(
          "xor_sum 0 is written because it is present",
          [](StrUpyRequestPayloadEcho& m) { m.set_xor_sum(0); }, "10 00"),
      Case<StrUpyRequestPayloadEcho>(
          "xor_sum absent", [](StrUpyRequestPayloadEcho&) {}, ""),
      Case<StrUpyRequestPayloadWakeUp>(
          "request wake-up is empty", [](StrUpyRequestPayloadWakeUp&) {}, ""),
      Case<Proxy>(
          "proxy error_dump", [](Proxy& m) { m.mutable_error_dump()->set_error_code(1); },
          "0A 02 08 01"),
      // 10.0.0.1 with the first octet in the low byte.
      Case<Proxy>(
          "local_ip 10.0.0.1", [](Proxy& m) { m.set_local_ip(16777226); }, "10 8A 80 80 08"),
      // 10.0.0.200: a last octet >= 128 sets the sign bit, and a negative int32 takes 10 bytes.
      Case<Proxy>(
          "local_ip 10.0.0.200", [](Proxy& m) { m.set_local_ip(-939524086); },
          "10 8A 80 80 C0 FC FF FF FF FF 01"),
      Case<Proxy>(
          "spare_string_3", [](Proxy& m) { m.set_spare_string_3("a"); }, "1A 01 61"),
      Case<Proxy>(
          "proxy_type", [](Proxy& m) { m.set_proxy_type(2); }, "20 02"),
      Case<Proxy>(
          "spare_int32_5", [](Proxy& m) { m.set_spare_int32_5(3); }, "28 03"),
      Case<Proxy>(
          "spare_string_6", [](Proxy& m) { m.set_spare_string_6("b"); }, "32 01 62"),
      Case<Proxy>(
          "via", [](Proxy& m) { m.set_via("v"); }, "3A 01 76"),
      Case<StrUpyResponseHeader>(
          "response header",
          [](StrUpyResponseHeader& m) {
            // 600 is written as D8 04. The qstat after it has 7 bytes: two for the id, two for
            // time_stamp and three for type, whose value 1280 needs two.
            m.set_round_time(600);
            SetQstat(*m.mutable_qstat(), 2, 5, 1280);
          },
          "08 D8 04 32 07 08 02 10 05 18 80 0A"),
      Case<StrUpyResponseHeader>(
          "response ciid", [](StrUpyResponseHeader& m) { m.set_ciid(Bytes("CD")); }, "12 01 CD"),
      Case<StrUpyResponsePayloadShutup>(
          "silence_seconds", [](StrUpyResponsePayloadShutup& m) { m.set_silence_seconds(30); },
          "10 1E"),
      // 10.0.0.1 and 192.168.1.1 with the first octet in the high byte; written unpacked.
      Case<Reject>(
          "ipv4_servers",
          [](Reject& m) {
            // 167772161 is 0x0A000001. The same address in the proxy's local_ip is 16777226, or
            // 0x0100000A, so the two fields use opposite byte orders and a value must not be
            // passed from one to the other unchanged.
            m.add_ipv4_servers(167772161);
            m.add_ipv4_servers(-1062731519);
          },
          "10 81 80 80 50 10 81 82 A0 85 FC FF FF FF FF 01"),
      Case<Reject>(
          "ipv6_servers",
          [](Reject& m) {
            // The length byte 10 is hex for the 16 bytes of a full IPv6 address. The one-byte
            // element after it shows that the message itself does not enforce that size.
            m.add_ipv6_servers(Bytes("20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01"));
            m.add_ipv6_servers(Bytes("FE"));
          },
          "1A 10 20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01 1A 01 FE"),
      Case<StrUpyResponsePayloadEcho>(
          "echo data", [](StrUpyResponsePayloadEcho& m) { m.set_data(Bytes("01 02 04")); },
          "12 03 01 02 04"),
      Case<StrUpyResponsePayloadUpdate>(
          "pulse", [](StrUpyResponsePayloadUpdate& m) { m.set_pulse(Bytes("AA BB")); },
          "0A 02 AA BB"),
      Case<StrUpyResponsePayloadWakeUp>(
          "response wake-up",
          [](StrUpyResponsePayloadWakeUp& m) {
            m.set_event(3);
            m.set_event_text("hi");
          },
          "08 03 12 02 68 69"),
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared as hex, so a failure shows readable bytes.
    EXPECT_EQ(Hex(c.encode()), c.hex);
    // Decoding starts from the row's hex and not from the encoder's output, so an error in the
    // encoder cannot hide one here.
    EXPECT_TRUE(c.decode(Bytes(c.hex)));
  }
}

// A package in the schema would put its name and a dot before each type name.
TEST(WireEncoding, TypeNamesHaveNoPackage) {
  const struct {
    // The default instances live as long as the program, so the table can hold plain references to
    // them.
    const google::protobuf::MessageLite& message;
    const char* name;
  } cases[] = {
      {QSTAT::default_instance(), "QSTAT"},
      {ErrorDump::default_instance(), "ErrorDump"},
      {StrUpyRequestHeader::default_instance(), "StrUpyRequestHeader"},
      {StrUpyRequestPayload::default_instance(), "StrUpyRequestPayload"},
      {StrUpyRequestPayloadEcho::default_instance(), "StrUpyRequestPayloadEcho"},
      {StrUpyRequestPayloadWakeUp::default_instance(), "StrUpyRequestPayloadWakeUp"},
      {StrUpyRequestPayloadProxy::default_instance(), "StrUpyRequestPayloadProxy"},
      {StrUpyResponseHeader::default_instance(), "StrUpyResponseHeader"},
      {StrUpyResponsePayloadShutup::default_instance(), "StrUpyResponsePayloadShutup"},
      {StrUpyResponsePayloadReject::default_instance(), "StrUpyResponsePayloadReject"},
      {StrUpyResponsePayloadEcho::default_instance(), "StrUpyResponsePayloadEcho"},
      {StrUpyResponsePayloadUpdate::default_instance(), "StrUpyResponsePayloadUpdate"},
      {StrUpyResponsePayloadWakeUp::default_instance(), "StrUpyResponsePayloadWakeUp"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message.GetTypeName(), c.name);
}

// The library must serialize with the Partial calls: Debian's 3.21 lite build checks required
// fields on the plain calls and throws (after a FATAL log line) instead of writing.
TEST(WireEncoding, OnlyPartialSerializationWritesAMissingRequiredId) {
  StrUpyRequestHeader header;
  header.mutable_qstat()->set_type(5);
  // The check goes into nested messages: the header lacks nothing itself, but its qstat has no id.
  // Without this state the test would prove nothing.
  ASSERT_FALSE(header.IsInitialized());

  std::string wire;
  ASSERT_TRUE(header.SerializePartialToString(&wire));
  // The qstat is written with only its type, 18 05, and the absent id leaves no trace in the
  // bytes.
  EXPECT_EQ(Hex(wire), "32 02 18 05");
  EXPECT_EQ(Hex(header.SerializePartialAsString()), "32 02 18 05");

#if !defined(_WIN32)
  // The Windows build's protobuf is a release build: its plain calls check nothing (a debug
  // check), so there is no throw to see there.
  google::protobuf::LogHandler* const log = google::protobuf::SetLogHandler(nullptr);
  std::string unchecked;
  // Expectations, not assertions, are used while the log handler is off, so a failed one does not
  // skip the line that restores it.
  EXPECT_THROW(header.SerializeToString(&unchecked), google::protobuf::FatalException);
  EXPECT_THROW(header.SerializeAsString(), google::protobuf::FatalException);
  // SetLogHandler returned the former handler; putting it back lets later tests log again.
  google::protobuf::SetLogHandler(log);
#endif
}

// Fills each field except ciid to get a realistic large header. guid and hardware_id take 34 bytes
// each, vps_version 6, round_time 3, client_type 2 and the five qstats 14 each, 149 bytes in all.
TEST(WireEncoding, FullRequestHeaderStaysWellUnderOneLengthByte) {
  StrUpyRequestHeader header;
  std::string guid;
  // Runs from 0x80 to 0xFC in steps of 4, so each byte has its high bit set. This shows that guid
  // carries raw bytes and not text.
  for (int i = 0; i < 32; ++i) guid.push_back(static_cast<char>(0x80 + i * 4));  // not UTF-8
  header.set_guid(guid);
  header.set_hardware_id(std::string(32, '\xFF'));
  header.set_vps_version(LeastSignificantFirst(0xFFFFFFFF));
  header.set_round_time(300);
  header.set_client_type(2);
  const int64_t now_ms = 1700000000000;
  SetQstat(*header.mutable_qstat(), 1, now_ms, 1280);
  // The ids 2 to 5, times and types all differ, so a swapped or lost element would show in the
  // comparison at the end.
  for (int i = 0; i < 4; ++i) SetQstat(*header.add_qstats(), 2 + i, now_ms + i, 1280 + i);

  const std::string wire = header.SerializeAsString();
  // 255 is the largest length that one byte can hold.
  EXPECT_LT(wire.size(), 256u);
  // The size computed beforehand must match what was written, as a caller may use it to reserve a
  // buffer.
  EXPECT_EQ(wire.size(), header.ByteSizeLong());

  StrUpyRequestHeader parsed;
  ASSERT_TRUE(parsed.ParseFromString(wire));
  EXPECT_EQ(Hex(parsed.guid()), Hex(guid));
  EXPECT_EQ(Hex(parsed.hardware_id()), Hex(header.hardware_id()));
  EXPECT_EQ(parsed.qstats_size(), 4);
  // Encoding the parsed header again covers the fields not compared one by one, including the
  // order of the qstats.
  EXPECT_EQ(Hex(parsed.SerializeAsString()), Hex(wire));
}

}  // namespace
}  // namespace mrv::test

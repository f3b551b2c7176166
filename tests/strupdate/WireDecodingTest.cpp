// How the wire messages decode what the server and older state files send: required ids, fields
// the schema does not know, repeated and merged fields, and malformed input.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "WireBytes.h"
#include "strupdate/strupdate.pb.h"

namespace mrv::test {
namespace {

// Feeds hand-written wire bytes to the generated protobuf classes and checks either the decoded
// fields or that parsing fails. Parsed serves tests that go on to read fields: it reports a failed
// parse with its hex but still returns the message. Parse returns only the verdict, and its
// instances share one function pointer type, so a table or loop can mix message types. Its partial
// flag leaves out the check for required fields, which separates an absent id from broken bytes.
template <class M>
M Parsed(const std::string& hex) {
  M message;
  EXPECT_TRUE(message.ParseFromString(Bytes(hex))) << hex;
  return message;
}

using Parser = bool (*)(const std::string& wire, bool partial);

template <class M>
bool Parse(const std::string& wire, bool partial) {
  M message;
  return partial ? message.ParsePartialFromString(wire) : message.ParseFromString(wire);
}

// Collects only the repeated qstats, in their stored order; the single qstat field is separate and
// not included.
std::vector<int32_t> QstatIds(const StrUpyRequestHeader& header) {
  std::vector<int32_t> ids;
  for (const QSTAT& q : header.qstats()) ids.push_back(q.id());
  return ids;
}

// The id is the pair 08 02, so adding it to a nested qstat raises the length before it by two,
// from 32 05 to 32 07. In the last row a good element comes first, which shows that one bad
// element among several is enough to fail the message.
TEST(WireDecoding, AQstatWithoutIdFailsTheWholeMessage) {
  const struct {
    const char* name;
    Parser parse;
    const char* without_id;
    const char* with_id;
  } cases[] = {
      {"bare qstat", &Parse<QSTAT>, "10 05 18 80 0A", "08 02 10 05 18 80 0A"},
      {"response header qstat", &Parse<StrUpyResponseHeader>, "08 D8 04 32 05 10 05 18 80 0A",
       "08 D8 04 32 07 08 02 10 05 18 80 0A"},
      {"request header qstat", &Parse<StrUpyRequestHeader>, "0A 01 67 32 02 10 05",
       "0A 01 67 32 04 08 01 10 05"},
      {"last of the request header qstats", &Parse<StrUpyRequestHeader>,
       "0A 01 67 2A 02 08 01 2A 05 10 05 18 80 0A", "0A 01 67 2A 02 08 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.parse(Bytes(c.without_id), false));
    // The bytes themselves are well formed: only the required check rejects them.
    EXPECT_TRUE(c.parse(Bytes(c.without_id), true));
    EXPECT_TRUE(c.parse(Bytes(c.with_id), false));
  }
}

// A tag is the field number times 8 plus the wire type. Field 3 as a varint would be 18; here it
// comes as 1A, 19 and 1D. The parser treats such a field as unknown and skips it by the length its
// wire type implies.
TEST(WireDecoding, AFieldWithTheWrongWireTypeIsNotRead) {
  const char* cases[] = {
      "0A 01 67 1A 02 01 02 38 02",                 // round_time as length-delimited
      "0A 01 67 19 01 00 00 00 00 00 00 00 38 02",  // as fixed64
      "0A 01 67 1D 01 00 00 00 38 02",              // as fixed32
  };
  for (const char* hex : cases) {
    SCOPED_TRACE(hex);
    const auto header = Parsed<StrUpyRequestHeader>(hex);
    EXPECT_FALSE(header.has_round_time());
    EXPECT_EQ(header.guid(), "g");
    // This field follows the mismatched one, so its value shows that exactly the right number of
    // bytes was skipped.
    EXPECT_EQ(header.client_type(), 2);
  }
}

TEST(WireDecoding, FieldsTheSchemaDoesNotDeclareParse) {
  const auto empty = Parsed<StrUpyResponseHeader>("");
  EXPECT_FALSE(empty.has_round_time());
  EXPECT_FALSE(empty.has_ciid());
  EXPECT_FALSE(empty.has_qstat());

  // D8 04 is 0x58 + 4 * 128 = 600, the round_time. The undeclared fields behind it are 3, 4, 5 and
  // 9.
  for (const char* hex :
       {"08 D8 04 18 01", "08 D8 04 22 01 AA", "08 D8 04 2D 01 02 03 04", "08 D8 04 4A 01 78"}) {
    SCOPED_TRACE(hex);
    const auto header = Parsed<StrUpyResponseHeader>(hex);
    EXPECT_EQ(header.round_time(), 600);
    EXPECT_FALSE(header.has_ciid());
    EXPECT_FALSE(header.has_qstat());
  }

  const auto request = Parsed<StrUpyRequestHeader>("0A 01 67 4A 01 78 18 05");
  EXPECT_EQ(request.guid(), "g");
  EXPECT_EQ(request.round_time(), 5);

  // Every wire type, including a group, is skipped by a message without fields.
  for (const char* hex :
       {"", "08 01", "12 02 68 69", "19 01 02 03 04 05 06 07 08", "25 01 02 03 04", "2B 08 01 2C",
        "08 01 12 02 68 69 25 01 02 03 04 2B 2C"}) {
    // In these inputs 2B and 2C open and close group 5; the group is skipped with whatever it
    // holds, even nothing.
    SCOPED_TRACE(hex);
    StrUpyRequestPayloadWakeUp wake_up;
    EXPECT_TRUE(wake_up.ParseFromString(Bytes(hex)));
  }
}

TEST(WireDecoding, ShutupReadsOnlyField2) {
  const auto shutup = Parsed<StrUpyResponsePayloadShutup>("10 1E");
  ASSERT_TRUE(shutup.has_silence_seconds());
  EXPECT_EQ(shutup.silence_seconds(), 30);
  EXPECT_FALSE(Parsed<StrUpyResponsePayloadShutup>("08 1E").has_silence_seconds());
  EXPECT_FALSE(Parsed<StrUpyResponsePayloadShutup>("").has_silence_seconds());
}

TEST(WireDecoding, RejectAcceptsPackedAndUnpackedServersInArrivalOrder) {
  const struct {
    const char* hex;
    std::vector<int32_t> servers;
  } cases[] = {
      {"10 81 80 80 50", {167772161}},     // 10.0.0.1, first octet in the high byte
      {"12 04 81 80 80 50", {167772161}},  // the same, packed
      {"10 01 12 02 02 03 10 04 12 01 05", {1, 2, 3, 4, 5}},
      {"10 81 82 A0 85 FC FF FF FF FF 01", {-1062731519}},  // 192.168.1.1
      {"12 0A 81 82 A0 85 FC FF FF FF FF 01", {-1062731519}},
      {"12 00", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    const auto reject = Parsed<StrUpyResponsePayloadReject>(c.hex);
    EXPECT_EQ(std::vector<int32_t>(reject.ipv4_servers().begin(), reject.ipv4_servers().end()),
              c.servers);
  }

  // An ipv4 entry sits between the two ipv6 ones: elements of a repeated field need not be
  // adjacent.
  const auto v6 = Parsed<StrUpyResponsePayloadReject>("1A 01 AA 10 01 1A 02 BB CC");
  ASSERT_EQ(v6.ipv6_servers_size(), 2);
  EXPECT_EQ(Hex(v6.ipv6_servers(0)), "AA");
  EXPECT_EQ(Hex(v6.ipv6_servers(1)), "BB CC");
}

TEST(WireDecoding, EchoDataArrivesAsSent) {
  const auto echo = Parsed<StrUpyResponsePayloadEcho>("12 03 01 02 04");
  EXPECT_EQ(Hex(echo.data()), "01 02 04");
}

TEST(WireDecoding, LaterScalarsReplaceMessagesMergeRepeatedAppend) {
  // Both fields arrive twice, interleaved, and the last value of each one wins.
  const auto response = Parsed<StrUpyResponseHeader>("08 01 12 01 AA 08 02 12 01 BB");
  EXPECT_EQ(response.round_time(), 2);
  EXPECT_EQ(Hex(response.ciid()), "BB");

  // The second qstat lacks id but merges into the first, so the required id is there.
  const auto merged = Parsed<StrUpyResponseHeader>("32 04 08 02 18 01 32 04 10 05 18 07");
  EXPECT_EQ(merged.qstat().id(), 2);
  EXPECT_EQ(merged.qstat().time_stamp(), 5);
  EXPECT_EQ(merged.qstat().type(), 7);

  // Tag 2A is the repeated qstats and 32 the single qstat. The single one between two elements
  // neither ends the list nor joins it.
  const auto request = Parsed<StrUpyRequestHeader>("2A 02 08 01 32 02 08 09 2A 02 08 02");
  EXPECT_EQ(QstatIds(request), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(request.qstat().id(), 9);
}

TEST(WireDecoding, MalformedInputFails) {
  const struct {
    const char* name;
    const char* hex;
  } cases[] = {
      {"varint of 11 bytes", "08 FF FF FF FF FF FF FF FF FF FF 01"},
      {"length past the end", "12 05 01 02"},
      {"length of 2^32", "12 80 80 80 80 10 01"},
      {"message length past the end", "32 05 08 02 10"},
      {"wire type 6", "0E"},
      {"wire type 7 after a good field", "08 01 0F"},
      {"tag without a value", "08"},
      {"varint cut short", "08 D8"},
      {"fixed32 cut short", "2D 01 02"},
      {"fixed64 cut short", "19 01 02 03 04"},
      {"tag cut short", "08 01 80"},
      {"group never closed", "2B 08 01"},
      {"group closed with another number", "2B 34"},
      {"ends with an end-group tag", "08 01 0C"},
      {"only an end-group tag", "14"},
      {"field number 0", "00 01"},
  };
  // The wake-up request declares no fields, so for it these rows test that skipped data must be
  // well formed too.
  const Parser parsers[] = {&Parse<StrUpyResponseHeader>, &Parse<StrUpyRequestHeader>,
                            &Parse<StrUpyRequestPayloadWakeUp>};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Partial parsing keeps the required id out of the verdict, so only the bytes themselves can
    // cause the failure.
    for (Parser parse : parsers) EXPECT_FALSE(parse(Bytes(c.hex), true));
  }

  // A nested length may not reach past the message that contains it.
  StrUpyRequestPayloadProxy proxy;
  // The error_dump gets 2 bytes, which its inner tag and length use up, so the inner length of 5
  // has nothing left to cover.
  EXPECT_FALSE(proxy.ParseFromString(Bytes("0A 02 1A 05 3A 01 76 00")));
}

// `levels` messages below a top ErrorDump, alternating ErrorDump.proxy and proxy.error_dump.
std::string NestedErrorDumps(int levels) {
  std::string wire;
  // Builds from the innermost message outwards, since each length needs the finished body. Two
  // levels give 0A 00 first and then 1A 02 0A 00. Level 1 is odd, so the outermost field is always
  // ErrorDump.proxy.
  for (int level = levels; level >= 1; --level) wire = Nested(level % 2 == 1 ? 3 : 1, wire);
  return wire;
}

TEST(WireDecoding, ErrorDumpsNestUpToTheRecursionLimit) {
  const auto dump = Parsed<ErrorDump>("1A 08 0A 06 1A 04 0A 02 08 07");
  EXPECT_EQ(dump.proxy().error_dump().proxy().error_dump().error_code(), 7);

  ErrorDump deep;
  // Protobuf's default recursion limit is 100 nested messages, so 100 is the last depth that
  // parses and 101 the first that fails.
  EXPECT_TRUE(deep.ParseFromString(NestedErrorDumps(100)));
  EXPECT_TRUE(deep.proxy().error_dump().has_proxy());
  EXPECT_FALSE(deep.ParseFromString(NestedErrorDumps(101)));
  EXPECT_FALSE(deep.ParseFromString(NestedErrorDumps(1000)));
}

TEST(WireDecoding, CopyFromReplacesMergeFromAppendsQstats) {
  StrUpyRequestHeader stored;
  stored.set_guid("old");
  stored.set_round_time(1);
  stored.add_qstats()->set_id(1);
  stored.add_qstats()->set_id(2);
  stored.mutable_qstat()->set_id(9);
  stored.mutable_qstat()->set_type(1);

  StrUpyRequestHeader incoming;
  incoming.set_round_time(300);
  incoming.add_qstats()->set_id(3);
  incoming.mutable_qstat()->set_time_stamp(5);

  StrUpyRequestHeader copied = stored;
  // CopyFrom clears the target first, so guid and the qstat id disappear although incoming says
  // nothing about them.
  copied.CopyFrom(incoming);
  EXPECT_FALSE(copied.has_guid());
  EXPECT_EQ(copied.round_time(), 300);
  EXPECT_EQ(QstatIds(copied), (std::vector<int32_t>{3}));
  EXPECT_FALSE(copied.qstat().has_id());
  // The qstat of incoming has no id, so both sides need the partial call, which does not check
  // required fields.
  EXPECT_EQ(Hex(copied.SerializePartialAsString()), Hex(incoming.SerializePartialAsString()));

  StrUpyRequestHeader merged = stored;
  // MergeFrom replaces only scalars that are set in incoming, appends the repeated elements, and
  // merges the nested qstat field by field. So the id and type of the stored qstat stay and
  // time_stamp is added.
  merged.MergeFrom(incoming);
  EXPECT_EQ(merged.guid(), "old");
  EXPECT_EQ(merged.round_time(), 300);
  EXPECT_EQ(QstatIds(merged), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(merged.qstat().id(), 9);
  EXPECT_EQ(merged.qstat().type(), 1);
  EXPECT_EQ(merged.qstat().time_stamp(), 5);
}

}  // namespace
}  // namespace mrv::test

// The protocol helpers the server and the inspector share.
#include <gtest/gtest.h>

#include "mrvwire/strupdate.pb.h"
#include "protocol/ByteSource.h"
#include "protocol/Frame.h"
#include "protocol/Ipv4Text.h"
#include "protocol/MessageText.h"
#include "protocol/RequestDecoder.h"
#include "protocol/UrlBase64.h"
#include "protocol/ZlibDump.h"
#include "support/TempFolder.h"

namespace mrv::test::tools {
namespace {

using namespace protocol;

// Bytes and their URL-safe text, checked in both directions. The bytes are a std::string because
// the last row contains zeros.
struct Base64Case {
  std::string bytes;
  std::string url;
};

// RFC 4648 vectors, and bytes that use the two characters the URL form replaces.
const Base64Case kBase64[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "-_-_"},
    {std::string("\x03\x00\x00\x00", 4), "AwAAAA=="},
};

TEST(UrlBase64Test, EncodesAndDecodesTheVectors) {
  for (const Base64Case& c : kBase64) {
    EXPECT_EQ(encodeUrlBase64(c.bytes), c.url);
    std::string bytes;
    std::string error;
    EXPECT_TRUE(decodeBase64(c.url, Base64Form::UrlStrict, bytes, error)) << c.url << error;
    EXPECT_EQ(bytes, c.bytes);
  }
  // The three bytes split into the 6-bit values 62, 63, 62, 63, the two places where the alphabets
  // differ: "+/+/" here and "-_-_" in the table.
  EXPECT_EQ(encodeBase64("\xfb\xff\xbf"), "+/+/");
}

TEST(UrlBase64Test, StrictFormRefusesWhatTheClientNeverWrites) {
  // In order: padding left out twice, the standard alphabet, a character after '=', a lone
  // character with three '=', padding on a full group, and a space and a line break in the text.
  const char* const bad[] = {"Zg", "Zm8", "+/+/", "Zg=a", "Z===", "Zm9v=", "Zm 9v", "Zm9v\n"};
  for (const char* text : bad) {
    std::string bytes;
    std::string error;
    EXPECT_FALSE(decodeBase64(text, Base64Form::UrlStrict, bytes, error)) << text;
    EXPECT_FALSE(error.empty());
  }
}

TEST(UrlBase64Test, LenientFormTakesEitherAlphabetWithoutPadding) {
  // The same kinds of text that the strict form refuses: no padding, either alphabet, white space
  // around the value.
  const std::pair<const char*, std::string> cases[] = {
      {"Zg", "f"}, {"+/+/", "\xfb\xff\xbf"}, {" Zm8=\n", "fo"}, {"-_-_", "\xfb\xff\xbf"}};
  for (const auto& [text, expected] : cases) {
    std::string bytes;
    std::string error;
    EXPECT_TRUE(decodeBase64(text, Base64Form::Lenient, bytes, error)) << text << error;
    EXPECT_EQ(bytes, expected);
  }
  std::string bytes;
  std::string error;
  // One character carries 6 bits, less than a byte, so even the lenient form has nothing to
  // return.
  EXPECT_FALSE(decodeBase64("Z", Base64Form::Lenient, bytes, error));
}

TEST(FrameTest, SplitsAndJoins) {
  std::string frame;
  std::string error;
  ASSERT_TRUE(joinFrame("abc", "payload", frame, error));
  // Marker 3, then header length 3, then both parts with nothing between them. The payload has no
  // length of its own and runs to the end of the frame.
  EXPECT_EQ(frame, std::string("\x03\x03", 2) + "abcpayload");
  FrameParts parts;
  ASSERT_TRUE(splitFrame(frame, parts, error));
  EXPECT_EQ(parts.header, "abc");
  EXPECT_EQ(parts.payload, "payload");
  // The smallest valid frame. parts still holds "abc" and "payload" from the split above, so the
  // two checks that follow also show that old values are cleared.
  ASSERT_TRUE(splitFrame(std::string("\x03\x00", 2), parts, error));
  EXPECT_TRUE(parts.header.empty());
  EXPECT_TRUE(parts.payload.empty());
  // The header length has one byte in the frame and can't express more than 255. The message must
  // name the size that was refused.
  EXPECT_FALSE(joinFrame(std::string(256, 'h'), "", frame, error));
  EXPECT_NE(error.find("256"), std::string::npos);
}

TEST(FrameTest, RefusesBrokenFrames) {
  // In order: no bytes at all, a marker without a length, a wrong marker, and a header length of 5
  // with only 3 bytes behind it.
  const std::string broken[] = {"", "\x03", std::string("\x01\x00", 2), "\x03\x05\x01\x02\x03"};
  for (const std::string& frame : broken) {
    FrameParts parts;
    std::string error;
    EXPECT_FALSE(splitFrame(frame, parts, error)) << frame.size();
    EXPECT_FALSE(error.empty());
  }
}

TEST(Ipv4TextTest, BothOrders) {
  // The same address in two byte orders: 167772161 is 0x0A000001 with the 10 in the high byte,
  // 16777226 is 0x0100000A with the 10 in the low byte.
  EXPECT_EQ(ipv4FirstOctetHigh(167772161), "10.0.0.1");
  EXPECT_EQ(ipv4FirstOctetLow(16777226), "10.0.0.1");
  uint32_t value = 0;
  ASSERT_TRUE(parseIpv4("192.168.1.2", value));
  // parseIpv4 puts the first octet in the high byte: C0 A8 01 02 for 192.168.1.2.
  EXPECT_EQ(value, 0xC0A80102u);
  // Too few octets, one above 255, too many, letters, an empty octet, and a trailing space that
  // must not be ignored.
  for (const char* bad : {"1.2.3", "1.2.3.256", "1.2.3.4.5", "a.b.c.d", "1..2.3", "1.2.3.4 "}) {
    EXPECT_FALSE(parseIpv4(bad, value)) << bad;
  }
}

TEST(ByteSourceTest, ResolvesEveryKind) {
  TempFolder folder;
  writeFileBytes(folder.file("pulse.bin"), std::string("\x00\x01", 2));
  ByteSourceRules rules;
  // Relative file: names are looked up from this folder. The last two cases reach the same file,
  // once by its bare name and once by its full path.
  rules.baseFolder = folder.path();
  const std::pair<std::string, std::string> cases[] = {
      {"hex:0A0b", "\x0a\x0b"},
      {"hex:", ""},
      {"text:hello world", "hello world"},
      {"b64:aGk=", "hi"},
      {"file:pulse.bin", std::string("\x00\x01", 2)},
      {"file:" + folder.file("pulse.bin"), std::string("\x00\x01", 2)},
  };
  for (const auto& [written, expected] : cases) {
    std::string bytes;
    std::string error;
    EXPECT_TRUE(ByteSource::resolve(written, rules, bytes, error)) << written << ": " << error;
    EXPECT_EQ(bytes, expected) << written;
  }
  std::string bytes;
  std::string error;
  // Random bytes have no expected value to compare with, so the length is all that is checked.
  ASSERT_TRUE(ByteSource::resolve("random:100", rules, bytes, error));
  EXPECT_EQ(bytes.size(), 100u);
}

TEST(ByteSourceTest, RefusesBadTextsWithAReason) {
  ByteSourceRules rules;
  rules.allowFiles = false;
  // With a limit of 10, random:11 is the first count to be refused. Switching files off makes
  // file: fail by rule, whether or not the path exists.
  rules.maxRandom = 10;
  const std::pair<const char*, const char*> cases[] = {
      {"0a0b", "is not a byte string"},   {"hex:abc", "odd number"},
      {"hex:zz", "not a hexadecimal"},    {"b64:a", "b64:"},
      {"random:x", "byte count"},         {"random:11", "above the limit"},
      {"file:/etc/hosts", "not accepted"}};
  for (const auto& [written, message] : cases) {
    std::string bytes;
    std::string error;
    EXPECT_FALSE(ByteSource::resolve(written, rules, bytes, error)) << written;
    EXPECT_NE(error.find(message), std::string::npos) << written << ": " << error;
  }
  std::string bytes;
  std::string error;
  // The default rules accept files, as the test above relies on, so here the missing file is the
  // cause and the message must name its path.
  EXPECT_FALSE(ByteSource::resolve("file:/no/such/file", {}, bytes, error));
  EXPECT_NE(error.find("/no/such/file"), std::string::npos);
}

TEST(ZlibDumpTest, InflatesWhatDeflateWrote) {
  std::string text;
  ASSERT_TRUE(inflateDump(deflateDump("CurlErr 1c"), text));
  EXPECT_EQ(text, "CurlErr 1c");
  EXPECT_FALSE(inflateDump("not zlib", text));
  // A zlib stream ends with a four-byte checksum. Taking three bytes off leaves the data whole but
  // the stream unfinished, and inflateDump must not accept that as a success.
  const std::string cut = deflateDump(std::string(1000, 'x'));
  EXPECT_FALSE(inflateDump(cut.substr(0, cut.size() - 3), text));
  // The third argument caps the inflated size: 5000 bytes against a limit of 100 must fail,
  // however small the compressed input is.
  EXPECT_FALSE(inflateDump(deflateDump(std::string(5000, 'y')), text, 100));
}

TEST(MessageTextTest, PrintsCommentsThatTheParserSkips) {
  wire::StrUpyResponseHeader header;
  header.set_round_time(600);
  header.mutable_qstat()->set_id(2);
  header.mutable_qstat()->set_time_stamp(5);
  header.mutable_qstat()->set_type(1280);
  const std::string text = MessageText::print(header);
  EXPECT_NE(text.find("type: 1280  # QSTAT_UPDATE"), std::string::npos) << text;
  // Time stamps count seconds from the start of 2012 in UTC, so 5 prints as five seconds past
  // midnight on the first of January.
  EXPECT_NE(text.find("time_stamp: 5  # 2012-01-01T00:00:05Z"), std::string::npos) << text;
  wire::StrUpyResponseHeader back;
  std::string error;
  ASSERT_TRUE(MessageText::parse(text, back, error)) << error;
  // Annotations follow a '#', which protobuf's text parser skips to the end of the line. Comparing
  // serialized bytes shows that printing and parsing lose no field.
  EXPECT_EQ(back.SerializePartialAsString(), header.SerializePartialAsString());
}

TEST(MessageTextTest, AnnotatesAddressesVersionsAndDumps) {
  wire::StrUpyRequestPayloadEcho echo;
  echo.mutable_error_dump()->set_dump(deflateDump("ParseError x"));
  echo.mutable_error_dump()->mutable_proxy()->set_local_ip(16777226);
  EXPECT_NE(MessageText::print(echo).find("# zlib: \"ParseError x\""), std::string::npos);
  EXPECT_NE(MessageText::print(echo).find("local_ip: 16777226  # 10.0.0.1"), std::string::npos);
  wire::StrUpyResponsePayloadReject reject;
  reject.add_ipv4_servers(167772161);
  EXPECT_NE(MessageText::print(reject).find("# 10.0.0.1"), std::string::npos);
  wire::StrUpyRequestHeader header;
  // The version bytes are read with the lowest first: 2 + 1 * 256 = 258.
  header.set_vps_version(std::string("\x02\x01\x00\x00", 4));
  EXPECT_NE(MessageText::print(header).find("# version 258"), std::string::npos);
}

TEST(MessageTextTest, ParseErrorsNameLineAndColumnWithoutThePackage) {
  wire::StrUpyResponseHeader header;
  std::string error;
  // The unknown field stands on the second line, hence the "2:" in the message. The type must
  // appear as plain "QSTAT", without its package.
  EXPECT_FALSE(MessageText::parse("round_time: 5\nqstat { idd: 1 }", header, error));
  EXPECT_NE(error.find("text: 2:"), std::string::npos) << error;
  EXPECT_NE(error.find("\"QSTAT\" has no field named \"idd\""), std::string::npos) << error;
  // A missing required field is no parse error, which lets incomplete messages be written on
  // purpose.
  EXPECT_TRUE(MessageText::parse("qstat { type: 5 }", header, error)) << "id may be left out";
}

TEST(RequestDecoderTest, PicksThePayloadByTheLastTypeReceived) {
  // Type 0 stands for a header without any qstat. It falls back to the plain StrUpyRequestPayload,
  // as type 256 does.
  const std::pair<int32_t, std::string> cases[] = {
      {1024, "StrUpyRequestPayloadEcho"},
      {1536, "StrUpyRequestPayloadProxy"},
      {256, "StrUpyRequestPayload"},
      {0, "StrUpyRequestPayload"},
  };
  for (const auto& [type, name] : cases) {
    wire::StrUpyRequestHeader header;
    if (type != 0) {
      header.mutable_qstat()->set_id(1);
      header.mutable_qstat()->set_type(type);
    }
    std::string frame;
    std::string error;
    // The payload 0a 00 is field 1 with length zero, which parses under each of the three payload
    // types, so the name checked below depends on the type alone.
    ASSERT_TRUE(
        joinFrame(header.SerializePartialAsString(), std::string("\x0a\x00", 2), frame, error));
    DecodedRequest request;
    ASSERT_TRUE(RequestDecoder().decode("/R/" + encodeUrlBase64(frame), "", request))
        << request.error;
    ASSERT_NE(request.payload, nullptr);
    EXPECT_EQ(request.payload->GetDescriptor()->name(), name);
    EXPECT_FALSE(request.payloadInBody);
  }
}

TEST(RequestDecoderTest, TakesThePostBodyAsThePayloadAndIgnoresTheQuery) {
  // The frame has an empty header and no payload, so the body doesn't compete with a payload in
  // the frame.
  const std::string frame("\x03\x00", 2);
  DecodedRequest request;
  // The query must be cut off before decoding, since '?' is not a base64 character.
  ASSERT_TRUE(RequestDecoder().decode("/R/" + encodeUrlBase64(frame) + "?x=1",
                                      std::string("\x0a\x02\x08\x07", 4), request))
      << request.error;
  EXPECT_TRUE(request.payloadInBody);
  const auto* payload = dynamic_cast<const wire::StrUpyRequestPayload*>(request.payload.get());
  ASSERT_NE(payload, nullptr);
  // 0a 02 opens field 1, the error dump, with two bytes, and 08 07 inside it sets the error code
  // to 7.
  EXPECT_EQ(payload->error_dump().error_code(), 7);
}

}  // namespace
}  // namespace mrv::test::tools

// strupdate-decode as a user runs it: building frames from text, reading them back, and
// malformed input answered with a message while the other inputs are still done.
#include <sstream>

#include <gtest/gtest.h>

#include "decode/DecodeCommandLine.h"
#include "mrvwire/strupdate.pb.h"
#include "protocol/ByteSource.h"
#include "protocol/ResponseDecoder.h"
#include "support/TempFolder.h"

namespace mrv::test::tools {
namespace {

// One run of the tool. The exit code starts at -1, outside the 0, 1 and 2 these tests expect, so a
// value that was never set can't pass for a result.
struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the command line inside the test process, with string streams in place of the standard
// ones, so exit code, output and messages can be checked separately. `input` is what the tool
// reads as standard input.
ToolRun decodeTool(std::vector<std::string> args, const std::string& input = "") {
  // The program name goes in as argv[0], ahead of the loop below. The argv pointers point into the
  // strings of `args`, so the vector must not change once they are taken.
  args.insert(args.begin(), "strupdate-decode");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  ToolRun run;
  run.exitCode =
      decode::DecodeCommandLine::run(static_cast<int>(argv.size()), argv.data(), in, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The request URL written by hand along the framing rules: 3, N, header; base64; '+' -> '-',
// '/' -> '_'; padding kept.
std::string handMadeTarget(const wire::StrUpyRequestHeader& header) {
  // Partial serialization skips the check for required fields, so a header that leaves some unset
  // can still be framed.
  const std::string bytes = header.SerializePartialAsString();
  // The length is a single byte, so this helper holds for headers of up to 255 bytes. An empty
  // header gives the two bytes 03 00, which encode as "AwA=".
  std::string frame = std::string(1, '\x03') + static_cast<char>(bytes.size()) + bytes;
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  for (size_t at = 0; at < frame.size(); at += 3) {
    // Each byte goes through uint8_t first: where char is signed, a byte such as 0xda would
    // otherwise widen to a negative number and set the bits above its own.
    uint32_t group = static_cast<uint8_t>(frame[at]) << 16;
    if (at + 1 < frame.size()) group |= static_cast<uint8_t>(frame[at + 1]) << 8;
    if (at + 2 < frame.size()) group |= static_cast<uint8_t>(frame[at + 2]);
    // n remaining bytes need n + 1 characters: one byte gives 2 characters and "==", two give 3
    // and "=", three or more give a full group of 4.
    const size_t chars = std::min<size_t>(frame.size() - at, 3) + 1;
    for (size_t i = 0; i < 4; ++i)
      text += i < chars ? kAlphabet[(group >> (18 - 6 * i)) & 63] : '=';
  }
  return "/R/" + text;
}

TEST(DecodeToolTest, BuiltResponseReadsBack) {
  const ToolRun built = decodeTool({"build-response", "--header",
                                    "round_time: 600 qstat { id: 2 time_stamp: 5 type: 1280 }",
                                    "--payload", "pulse: \"abc\""});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  // Read byte by byte: 03 is the marker and 0c says 12 header bytes follow. 08 d804 is round_time,
  // 0x58 + 4 * 128 = 600. 32 07 opens the 7-byte qstat, where 800a is 10 * 128 = 1280. The payload
  // is 0a 03 616263, a 3-byte field "abc".
  EXPECT_EQ(built.out, "hex:030c08d80432070802100518800a0a03616263\n");
  // The tool ends its output with a newline, which has to come off before the text can serve as an
  // argument.
  const ToolRun shown = decodeTool({"response", built.out.substr(0, built.out.size() - 1)});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_TRUE(contains(shown.out, "round_time: 600")) << shown.out;
  EXPECT_TRUE(contains(shown.out, "type: 1280  # QSTAT_UPDATE")) << shown.out;
  EXPECT_TRUE(contains(shown.out, "# StrUpyResponsePayloadUpdate")) << shown.out;
  EXPECT_TRUE(contains(shown.out, "pulse: \"abc\"")) << shown.out;
}

TEST(DecodeToolTest, PrintedHeaderBuildsTheSameFrameAgain) {
  // 16 header bytes (0x10) and no payload: 08 0a is round_time 10, 12 02 6369 is the two bytes
  // "ci", and the 8-byte qstat holds id 3, time stamp 1000 (e807 = 0x68 + 7 * 128) and type 1280.
  const std::string original = "hex:0310080a120263693208080310e80718800a";
  const ToolRun shown = decodeTool({"response", original});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  const size_t header = shown.out.find("# StrUpyResponseHeader");
  ASSERT_NE(header, std::string::npos) << shown.out;
  // The output goes back in from the header's title to its end, annotations included. Protobuf's
  // text format treats "#" as the start of a comment, so they don't disturb parsing. The frame has
  // no payload, whose fields would otherwise end up in the header text.
  const ToolRun again = decodeTool({"build-response", "--header", shown.out.substr(header)});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, original + "\n");
}

TEST(DecodeToolTest, EngineCommandTakesRawPayloadBytes) {
  const ToolRun built = decodeTool({"build-response", "--header", "qstat { id: 1 type: 2048 }",
                                    "--payload-bytes", "hex:abcd", "--format", "b64"});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  const ToolRun shown = decodeTool({"response", built.out.substr(0, built.out.size() - 1)});
  EXPECT_TRUE(contains(shown.out, "opaque for engine command\nhex:abcd")) << shown.out;
  // Type 2048 has no message to parse text into, so `--payload` is refused where `--payload-bytes`
  // was accepted. The exit code is 1, as for bad input, not the 2 of bad usage.
  const ToolRun refused = decodeTool(
      {"build-response", "--header", "qstat { id: 1 type: 2048 }", "--payload", "pulse: \"x\""});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(contains(refused.err, "has no payload message")) << refused.err;
}

TEST(DecodeToolTest, RawFrameGoesToAFile) {
  TempFolder folder;
  const std::string path = folder.file("frame.bin");
  const ToolRun built = decodeTool({"build-response", "--header", "qstat { id: 1 type: 256 }",
                                    "--format", "raw", "--out", path});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  protocol::DecodedResponse response;
  // The file is decoded by the library first, which shows that it holds the bare frame bytes
  // rather than text. The tool then reads the same file by its path.
  ASSERT_TRUE(protocol::ResponseDecoder::decode(readFileBytes(path), response));
  EXPECT_EQ(response.type(), 256);
  EXPECT_TRUE(contains(decodeTool({"response", path}).out, "QSTAT_NONE"));
}

TEST(DecodeToolTest, RequestUrlBuiltByTheFramingRulesDecodes) {
  wire::StrUpyRequestHeader header;
  header.set_guid("0123456789abcdef0123456789abcdef");
  // The explicit length keeps the two zero bytes, which would end a plain C string. Read with the
  // lowest byte first, 02 01 00 00 is 2 + 1 * 256 = 258, the version expected below.
  header.set_vps_version(std::string("\x02\x01\x00\x00", 4));
  header.set_round_time(300);
  wire::QSTAT* seen = header.add_qstats();
  seen->set_id(3);
  seen->set_time_stamp(1000);
  const ToolRun shown = decodeTool({"request", "http://update.example" + handMadeTarget(header)});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_TRUE(contains(shown.out, "guid: \"0123456789abcdef0123456789abcdef\"")) << shown.out;
  EXPECT_TRUE(contains(shown.out, "# version 258")) << shown.out;
  EXPECT_TRUE(contains(shown.out, "qstats {\n  id: 3\n  time_stamp: 1000")) << shown.out;
  EXPECT_FALSE(contains(shown.out, "# note")) << "the client's own form needs no note";
}

// As a log or a capture shows a request; the ciid also in the hexadecimal the server logs.
TEST(DecodeToolTest, HttpRequestLineDecodesWithTheCiidInHex) {
  wire::StrUpyRequestHeader header;
  header.set_ciid(std::string("\xda\x3e\xb6\x0c", 4));
  header.set_round_time(60);
  // The second line ends in a carriage return, as a line cut from an HTTP capture can, and the
  // tool has to accept it along with the method and the "HTTP/1.1" around the target.
  for (const std::string& line : {"GET " + handMadeTarget(header) + " HTTP/1.1",
                                  "POST " + handMadeTarget(header) + " HTTP/1.1\r"}) {
    const ToolRun shown = decodeTool({"request", line});
    ASSERT_EQ(shown.exitCode, 0) << line << ": " << shown.err;
    EXPECT_TRUE(contains(shown.out, "round_time: 60")) << shown.out;
    EXPECT_TRUE(contains(shown.out, "# hex da3eb60c")) << shown.out;
  }
}

// The qstat in a request decides how its payload is read: type 1024 is QSTAT_ECHO, so the payload
// is parsed and shown as StrUpyRequestPayloadEcho.
TEST(DecodeToolTest, BuiltRequestWithPostBodyDecodes) {
  const ToolRun built = decodeTool(
      {"build-request", "--header", "round_time: 60 qstat { id: 1 type: 1024 }", "--payload",
       "xor_sum: 7 error_dump { error_code: 503 }", "--post", "--base", "http://127.0.0.1:8080"});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  std::istringstream lines(built.out);
  std::string url;
  std::string body;
  // With `--post` the tool prints the URL on the first line and the body on the second. The body
  // line goes back unchanged through `--body`.
  std::getline(lines, url);
  std::getline(lines, body);
  // rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(url.rfind("http://127.0.0.1:8080/R/", 0), 0u) << url;
  const ToolRun shown = decodeTool({"request", url, "--body", body});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_TRUE(contains(shown.out,
                       "# StrUpyRequestPayloadEcho, in the POST body (after "
                       "QSTAT_ECHO)"))
      << shown.out;
  EXPECT_TRUE(contains(shown.out, "xor_sum: 7")) << shown.out;
  EXPECT_TRUE(contains(shown.out, "error_code: 503")) << shown.out;
}

TEST(DecodeToolTest, LenientInputGetsANote) {
  // "AwA" is "AwA=" without its padding and still decodes to 03 00, a frame with an empty header.
  // The run succeeds and the deviation is reported as a note in the output, not as an error.
  const ToolRun shown = decodeTool({"request", "AwA"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_TRUE(contains(shown.out, "# note: not the URL base64 the client writes")) << shown.out;
  EXPECT_TRUE(contains(shown.out, "header 0 bytes")) << shown.out;
}

// `message` is a fragment that must occur somewhere in the error output, not the whole text.
struct BadInput {
  std::vector<std::string> args;
  const char* message;
};

TEST(DecodeToolTest, MalformedInputIsNamedAndTheRestIsStillDone) {
  // The encoded frames each break one rule. "BAA=" is 04 00, a wrong marker. "AwUA" is 03 05 00,
  // five header bytes announced and one present. "AwIKfw==" is 03 02 0a 7f, a field claiming 127
  // bytes with none left. "AwQqAhAF" is 03 04 2a 02 10 05, a qstats entry with a time stamp but no
  // id.
  const BadInput cases[] = {
      {{"request", "/R/A*AA"}, "bad frame encoding"},
      {{"request", "/R/BAA="}, "not the frame marker"},
      {{"request", "/R/AwUA"}, "runs past the end"},
      {{"request", "/R/AwIKfw=="}, "not a valid StrUpyRequestHeader"},
      {{"request", "/R/AwQqAhAF"}, "lacks the required field qstats[0].id"},
      {{"response", "hex:0300zz"}, "not a hexadecimal digit"},
      {{"response", "hex:01"}, "shorter than its 2-byte start"},
      {{"response", "hex:030432021005"}, "qstat.id"},
      {{"response", "hex:03003"}, "odd number of digits"},
      {{"response", "/no/such/body"}, "cannot read /no/such/body"},
      {{"build-response", "--header", "qstat { type: }"}, "StrUpyResponseHeader text: 1:"},
      {{"build-request", "--header", "round_time: 1", "--payload", "xor: 1"},
       "no field named \"xor\""},
      {{"build-response", "--header", "@/no/such/text"}, "cannot read /no/such/text"},
  };
  for (const BadInput& bad : cases) {
    std::vector<std::string> args = bad.args;
    const bool several = args[0] == "request" || args[0] == "response";
    // The decoding commands take several inputs, so a valid empty frame follows the bad one. Its
    // output below proves that the run went on after the error, although the exit code stays 1.
    if (several) args.push_back(args[0] == "request" ? "/R/AwA=" : "hex:0300");
    const ToolRun run = decodeTool(args);
    EXPECT_EQ(run.exitCode, 1) << bad.args[1];
    EXPECT_TRUE(contains(run.err, bad.message)) << bad.args[1] << ": " << run.err;
    if (several) {
      EXPECT_TRUE(contains(run.out, "header 0 bytes, payload 0 bytes")) << run.out;
    }
  }
}

TEST(DecodeToolTest, RequestsFromStdinOneALine) {
  // Four lines: two good requests, a blank one and one that isn't base64. The blank line is passed
  // over, the bad one gets a message, and just the good ones get a "# request:" title.
  const ToolRun shown = decodeTool({"request", "-"}, "/R/AwA=\n\n/R/!!!!\n/R/AwA=\n");
  EXPECT_EQ(shown.exitCode, 1);
  EXPECT_TRUE(contains(shown.err, "bad frame encoding")) << shown.err;
  size_t requests = 0;
  // The step past each match is needed, since find would otherwise return the same position
  // forever.
  for (size_t at = 0; (at = shown.out.find("# request:", at)) != std::string::npos; ++at) {
    ++requests;
  }
  EXPECT_EQ(requests, 2u) << shown.out;
}

// Exit code 2 marks a command line the tool can't act on, as opposed to 1 for input that fails to
// decode or build. Asking for help counts as success.
TEST(DecodeToolTest, BadUsageExitsWithTwo) {
  const std::vector<std::string> usages[] = {
      {},
      {"explode"},
      {"build-response"},
      {"build-response", "--header", "", "--format", "x"},
      {"request"},
      {"build-response", "--header", "", "--payload", "", "--payload-bytes", ""}};
  for (const auto& args : usages) {
    const ToolRun run = decodeTool(args);
    // The first case has no arguments at all, so args[0] may be read only after the check for
    // empty.
    EXPECT_EQ(run.exitCode, 2) << (args.empty() ? "" : args[0]);
    EXPECT_FALSE(run.err.empty());
  }
  EXPECT_EQ(decodeTool({"--help"}).exitCode, 0);
}

}  // namespace
}  // namespace mrv::test::tools

// Request framing and response parsing, driven through the session's members without a server.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "api/ResultCodes.h"
#include "doubles/EngineDouble.h"
#include "exchange/QstatTypes.h"
#include "exchange/RequestFraming.h"
#include "exchange/UrlBase64.h"
#include "strupdate/WireBytes.h"
#include "transport/SessionFixture.h"
#include "transport/WireHelpers.h"

namespace mrv::test {
namespace {

using strupdate::kResultFailed;
using strupdate::kResultInvalidInput;
using strupdate::kResultOk;

// The pointer is into the string itself and ends with it. A temporary argument lives just until
// the end of the full expression, which is enough for a call that copies the bytes.
const uint8_t* bytesOf(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

std::string randomBytes(size_t length) {
  // The seed is fixed, so each run sees the same bytes and a longer result begins with the bytes
  // of a shorter one. The size limits of the error dump below rely on both.
  std::mt19937 generator(12345);
  std::string bytes(length, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// How long zlib's compress at its default level makes `bytes`.
size_t compressedLength(const std::string& bytes) {
  // compressBound() gives the largest size the stream can have, so compress() does not run out of
  // room. `length` goes in as the capacity and comes out as the size used.
  std::vector<Bytef> out(compressBound(bytes.size()));
  uLongf length = out.size();
  compress(out.data(), &length, bytesOf(bytes), bytes.size());
  return length;
}

class FramingTest : public SessionFixture {
 protected:
  // The next request as the exchange builds it; the frame from its URL.
  Frame nextRequest() {
    // The payload is built before the URL because the URL carries it, unless it has to travel as
    // the request body. A URL that holds no frame fails the test here and yields an empty one.
    Peer::buildRequestPayload(client());
    std::string url;
    EXPECT_TRUE(Peer::buildRequestUrl(client(), "update.test", url));
    const std::optional<Frame> frame = frameOfUrl(url);
    EXPECT_TRUE(frame.has_value()) << url;
    return frame.value_or(Frame{});
  }
  static StrUpyRequestHeader headerOf(const Frame& frame) {
    StrUpyRequestHeader header;
    EXPECT_TRUE(header.ParseFromString(frame.header));
    return header;
  }
  void setMessageType(int32_t type) {
    *Peer::header(client()).mutable_qstat() = qstatOf(1, 0, type);
  }
  // Cleared first, so that a null dump means a report without a dump and not one with the dump of
  // an earlier step.
  void setPendingError(int32_t code, const std::optional<std::string>& dump) {
    ErrorDump& pending = Peer::errorDump(client());
    pending.Clear();
    pending.set_error_code(code);
    if (dump) pending.set_dump(*dump);
  }
  // The partial form also serializes a header that lacks required fields, so states before and
  // after a call can be compared at any point.
  std::string serializedHeader() { return Peer::header(client()).SerializePartialAsString(); }
};

// --- responses ---------------------------------------------------------------------------

TEST_F(FramingTest, ParseResponseTakesOnlyWholeFrames) {
  // A response is the marker 3, a byte with the header's length, the header and then the payload.
  // Two literals are split after \x05 and \x03 in this file because the letters a, b and c would
  // be read as more hex digits. In the qstat case the bytes are well formed, but the required id
  // is absent, which counts as a parse error too.
  struct Case {
    const char* name;
    std::string body;
    int32_t result;
    std::string payload;                // what payload_ holds afterwards
    std::optional<std::string> dumped;  // the text recorded, inflated
  } cases[] = {
      {"empty header", std::string("\x03\x00", 2), kResultOk, "previous", std::nullopt},
      {"header past the end",
       std::string("\x03\x05"
                   "abc",
                   5),
       kResultFailed, "previous", std::nullopt},
      {"wrong marker", std::string("\x01\x00", 2), kResultFailed, "previous", std::nullopt},
      {"one byte", std::string("\x03", 1), kResultFailed, "previous", std::nullopt},
      {"empty", std::string(), kResultFailed, "previous", std::nullopt},
      // The payload is taken before the header is decoded.
      {"truncated varint", std::string("\x03\x01\x08PQ", 5), kResultFailed, "PQ",
       std::string("ParseError \x08", 12)},
      {"qstat without id", std::string("\x03\x04\x32\x02\x18\x05", 6), kResultFailed, "previous",
       std::string("ParseError \x32\x02\x18\x05", 15)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer::setPayload(client(), "previous");
    Peer::errorDump(client()).Clear();
    // The request header must come out of each case byte for byte as it went in, whether the
    // response was refused or just had an empty header.
    const std::string before = serializedHeader();
    EXPECT_EQ(Peer::parseResponse(client(), c.body), c.result);
    EXPECT_EQ(Peer::payload(client()), c.payload);
    EXPECT_EQ(serializedHeader(), before);
    const ErrorDump& pending = Peer::errorDump(client());
    // A header that can't be parsed leaves a dump but no error code; a broken frame leaves
    // neither. Without the code the dump is not copied into a report, as the tests of the error
    // report show.
    EXPECT_FALSE(pending.has_error_code());
    ASSERT_EQ(pending.has_dump(), c.dumped.has_value());
    if (c.dumped) {
      EXPECT_EQ(inflate(pending.dump()), c.dumped);
    }
  }
  EXPECT_EQ(Peer::parseResponse(client(), nullptr, 2), kResultFailed);
}

// The payload of a failed exchange stays for the next response, which may come without one; the
// receive buffer it arrived in is cleared before that.
TEST_F(FramingTest, APayloadLeftByAFailedExchangeOutlivesTheReceiveBuffer) {
  Peer::clearReceiveBuffers(client());
  Peer::deliverBody(client(), std::string("\x03\x01\x08PQ", 5));
  const strupdate::ByteBuffer& body = Peer::receiveBuffer(client());
  // Parsed straight out of the receive buffer, as after a transfer. The stored payload must
  // therefore be a copy, or clearing the buffer would change it.
  ASSERT_EQ(Peer::parseResponse(client(), body.data.get(), body.used), kResultFailed);
  ASSERT_EQ(Peer::payload(client()), "PQ");

  // Building the URL is the step that wipes the receive buffers.
  nextRequest();

  EXPECT_EQ(body.used, 0u);
  // Byte 3 held the 'P' of the payload, so a zero here proves that the contents were wiped and not
  // just the count reset.
  EXPECT_EQ(body.data[3], 0) << "the receive buffer was cleared";
  EXPECT_EQ(Peer::payload(client()), "PQ");
  ASSERT_EQ(Peer::parseResponse(client(), std::string("\x03\x00", 2)), kResultOk);
  EXPECT_EQ(Peer::payload(client()), "PQ");
}

TEST_F(FramingTest, ParseResponseCopiesTheHeaderFieldsAndStoresTheWholePayload) {
  StrUpyResponseHeader response;
  *response.mutable_qstat() = qstatOf(7, 1234, strupdate::QSTAT_UPDATE);
  response.set_round_time(42);
  response.set_ciid(std::string(100, 'c'));
  // Grown to 200 bytes with field 3, which the response header does not use and drops.
  std::string headerBytes = response.SerializeAsString();
  // The field to add costs two bytes besides its text: the tag 0x1A, which is field 3 with a
  // length, and the length itself. That length fits in one byte only below 128, hence the check
  // that follows.
  const size_t fill = 200 - headerBytes.size() - 2;
  ASSERT_LT(fill, 128u);
  headerBytes += std::string{'\x1A', static_cast<char>(fill)} + std::string(fill, 'f');
  const std::string payload = randomBytes(1000);
  // A header length of 200 is negative in a signed char, so the parser must read the length byte
  // as unsigned to find where the payload starts.
  const std::string body = std::string{3, static_cast<char>(200)} + headerBytes + payload;

  ASSERT_EQ(Peer::parseResponse(client(), body), kResultOk);
  EXPECT_EQ(Peer::payload(client()), payload);
  const StrUpyRequestHeader& header = Peer::header(client());
  EXPECT_EQ(header.round_time(), 42);
  EXPECT_EQ(header.ciid(), response.ciid());
  EXPECT_EQ(header.qstat().SerializeAsString(), response.qstat().SerializeAsString());

  // A header that lacks the fields leaves them as they were.
  ASSERT_EQ(Peer::parseResponse(client(), std::string("\x03\x00", 2)), kResultOk);
  EXPECT_EQ(header.round_time(), 42);
  EXPECT_EQ(header.ciid(), response.ciid());
  EXPECT_EQ(header.qstat().type(), strupdate::QSTAT_UPDATE);
}

TEST_F(FramingTest, ResponseQstatsKeepOneEntryPerStreamFromIdTwoOn) {
  struct Step {
    QSTAT qstat;
    std::vector<std::pair<int32_t, int64_t>> streams;  // (id, time_stamp) afterwards
  };
  // Has neither time stamp nor type; the expected stream entry therefore shows the stamp 0.
  QSTAT idOnly;
  idOnly.set_id(4);
  // The ids 0 and 1 change the current qstat but open no stream. Streams stay in the order in
  // which they first appeared, so 3 comes before 2, and a later stamp for 3 replaces its entry in
  // place instead of adding another.
  const Step steps[] = {
      {qstatOf(0, 10, strupdate::QSTAT_NONE), {}},
      {qstatOf(1, 11, strupdate::QSTAT_NONE), {}},
      {qstatOf(3, 12, strupdate::QSTAT_UPDATE), {{3, 12}}},
      {qstatOf(2, 13, strupdate::QSTAT_UPDATE), {{3, 12}, {2, 13}}},
      {qstatOf(3, 14, strupdate::QSTAT_ECHO), {{3, 14}, {2, 13}}},
      {idOnly, {{3, 14}, {2, 13}, {4, 0}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.qstat.id());
    ASSERT_EQ(Peer::recordResponseQstat(client(), step.qstat), kResultOk);
    const StrUpyRequestHeader& header = Peer::header(client());
    // The copy has all three fields, present even when the response lacked them.
    ASSERT_TRUE(header.qstat().has_time_stamp() && header.qstat().has_type());
    // The getters return 0 for an absent field, so for the qstat with just an id this expects
    // explicit zeros.
    EXPECT_EQ(
        header.qstat().SerializeAsString(),
        qstatOf(step.qstat.id(), step.qstat.time_stamp(), step.qstat.type()).SerializeAsString());
    ASSERT_EQ(header.qstats_size(), static_cast<int>(step.streams.size()));
    for (int i = 0; i < header.qstats_size(); ++i) {
      EXPECT_EQ(header.qstats(i).id(), step.streams[i].first);
      EXPECT_EQ(header.qstats(i).time_stamp(), step.streams[i].second);
      // The list keeps the id and the stamp; the type is dropped.
      EXPECT_FALSE(header.qstats(i).has_type());
    }
  }
}

// Each response is applied in place where that needs no memory, and on a copy otherwise; either
// way only what the response carries changes.
TEST_F(FramingTest, ResponsesChangeOnlyTheFieldsTheyCarry) {
  using Streams = std::vector<std::pair<int32_t, int64_t>>;
  struct Step {
    const char* name;
    StrUpyResponseHeader response;
    QSTAT qstat;  // the header's qstat afterwards
    Streams streams;
    std::string ciid;  // empty: none
    int32_t roundTime;
  };
  // Builds a response from the values given and leaves the others absent, not zero, since an
  // absent field must leave the request header alone.
  const auto response = [](std::optional<QSTAT> qstat, std::optional<int32_t> roundTime,
                           std::optional<std::string> ciid) {
    StrUpyResponseHeader header;
    if (qstat) *header.mutable_qstat() = *qstat;
    if (roundTime) header.set_round_time(*roundTime);
    if (ciid) header.set_ciid(*ciid);
    return header;
  };
  const int32_t initial = client().requestHeader().round_time();
  const QSTAT none = qstatOf(1, 10, strupdate::QSTAT_NONE);
  const QSTAT first = qstatOf(3, 20, strupdate::QSTAT_UPDATE);
  // 1 << 30 needs five bytes as a varint where 20 needs one, so the serialized entry grows while
  // the list keeps its length.
  const QSTAT later = qstatOf(3, 1ll << 30, strupdate::QSTAT_UPDATE);
  const QSTAT nop = qstatOf(1, 30, strupdate::QSTAT_NOP);
  // Each step starts from the header the previous one left, so their order matters. An expected
  // value that repeats from one line to the next is a field that the response did not carry.
  const Step steps[] = {
      {"first qstat", response(none, {}, {}), none, {}, "", initial},
      {"new stream", response(first, {}, {}), first, {{3, 20}}, "", initial},
      {"stream moves on, round time", response(later, 60, {}), later, {{3, 1ll << 30}}, "", 60},
      {"first ciid", response(nop, {}, "c1"), nop, {{3, 1ll << 30}}, "c1", 60},
      {"the same ciid again", response({}, {}, "c1"), nop, {{3, 1ll << 30}}, "c1", 60},
      {"round time alone", response({}, 90, {}), nop, {{3, 1ll << 30}}, "c1", 90},
      {"another ciid", response({}, {}, "c2"), nop, {{3, 1ll << 30}}, "c2", 90},
      {"nothing", response({}, {}, {}), nop, {{3, 1ll << 30}}, "c2", 90},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_EQ(Peer::parseResponse(client(), responseFrame(step.response)), kResultOk);
    const StrUpyRequestHeader& header = client().requestHeader();
    EXPECT_EQ(Hex(header.qstat().SerializeAsString()), Hex(step.qstat.SerializeAsString()));
    Streams streams;
    for (const QSTAT& entry : header.qstats()) {
      EXPECT_FALSE(entry.has_type());
      streams.emplace_back(entry.id(), entry.time_stamp());
    }
    EXPECT_EQ(streams, step.streams);
    EXPECT_EQ(header.has_ciid(), !step.ciid.empty());
    EXPECT_EQ(header.ciid(), step.ciid);
    EXPECT_EQ(header.round_time(), step.roundTime);
  }
}

TEST_F(FramingTest, StorePayloadReplacesTheCopyAndRefusesNothing) {
  const std::string first = "first payload";
  EXPECT_EQ(Peer::storePayload(client(), bytesOf(first), first.size()), kResultOk);
  EXPECT_EQ(Peer::payload(client()), first);
  // A length of zero and a null pointer are both invalid input, and the copy made before remains.
  EXPECT_EQ(Peer::storePayload(client(), bytesOf(first), 0), kResultInvalidInput);
  EXPECT_EQ(Peer::storePayload(client(), nullptr, 5), kResultInvalidInput);
  EXPECT_EQ(Peer::payload(client()), first);
  // A shorter payload takes the place of the whole copy: "fi" remains, with nothing of the longer
  // text behind it.
  EXPECT_EQ(Peer::storePayload(client(), bytesOf(first), 2), kResultOk);
  EXPECT_EQ(Peer::payload(client()), "fi");
}

// The data is field 2 of the stored payload, introduced by 0x12. Its bytes are combined with XOR:
// 1 ^ 2 ^ 4 = 7, 0x61 ^ 0x62 ^ 0x63 = 0x60 = 96 and 0xff ^ 0x0f = 0xf0. Empty data, no payload and
// a payload that ends too early all give 0, so the sum alone can't tell them apart.
TEST_F(FramingTest, EchoXorCoversEveryByteOfTheData) {
  struct Case {
    std::string payload;
    int32_t sum;
  } cases[] = {
      {std::string("\x12\x03\x01\x02\x04", 5), 7},
      {std::string("\x12\x03"
                   "abc",
                   5),
       96},
      {std::string("\x12\x02\xff\x0f", 4), 0xf0},
      {std::string("\x12\x00", 2), 0},      // empty data
      {std::string(), 0},                   // no data
      {std::string("\x12\x05\x01", 3), 0},  // does not parse
  };
  for (const Case& c : cases) {
    Peer::setPayload(client(), c.payload);
    EXPECT_EQ(Peer::echoXor(client()), c.sum) << Hex(c.payload);
  }
}

// --- the pending error report -------------------------------------------------------------

TEST_F(FramingTest, RecordErrorDumpKeepsZlibStreamsShorterThan5096Bytes) {
  // Refused input leaves the pending report without a dump, not with an empty one.
  EXPECT_EQ(Peer::recordErrorDump(client(), nullptr, 4), kResultInvalidInput);
  EXPECT_EQ(Peer::recordErrorDump(client(), bytesOf("x"), 0), kResultInvalidInput);
  EXPECT_FALSE(Peer::errorDump(client()).has_dump());

  const std::string text = "CheckCurSock";
  ASSERT_EQ(Peer::recordErrorDump(client(), bytesOf(text), text.size()), kResultOk);
  EXPECT_EQ(inflate(Peer::errorDump(client()).dump()), text);

  // Random bytes do not shrink: find the longest input whose stream is still short enough.
  std::string fits = randomBytes(5200);
  while (compressedLength(fits) >= 5096) fits.pop_back();
  // The exact sizes on both sides of the limit are asserted, so the test fails here, and not in a
  // misleading way further on, if zlib compresses these bytes differently.
  ASSERT_EQ(compressedLength(fits), 5095u);
  // One byte longer than `fits` and, thanks to the fixed seed, otherwise the same bytes; its
  // stream is one byte longer too and lands on 5096, the first size refused.
  const std::string tooLong = randomBytes(fits.size() + 1);
  ASSERT_EQ(compressedLength(tooLong), 5096u);

  ASSERT_EQ(Peer::recordErrorDump(client(), bytesOf(fits), fits.size()), kResultOk);
  EXPECT_EQ(inflate(Peer::errorDump(client()).dump()), fits);
  EXPECT_EQ(Peer::recordErrorDump(client(), bytesOf(tooLong), tooLong.size()), kResultFailed);
  // A dump that is refused does not disturb the one recorded before it.
  EXPECT_EQ(inflate(Peer::errorDump(client()).dump()), fits);
  EXPECT_FALSE(Peer::errorDump(client()).has_error_code());
}

TEST_F(FramingTest, ErrorReportIsCopiedOnlyWithAnErrorCode) {
  ErrorDump out;
  // A dump without an error code is not reported: `out` stays empty.
  Peer::errorDump(client()).set_dump("only a dump");
  Peer::fillErrorReport(client(), out);
  EXPECT_EQ(out.ByteSizeLong(), 0u);

  // With a message type other than Proxy the report carries the connection details.
  setMessageType(strupdate::QSTAT_NONE);
  setPendingError(404, std::string("body"));
  Peer::fillErrorReport(client(), out);
  EXPECT_EQ(out.error_code(), 404);
  EXPECT_EQ(out.dump(), "body");
  ASSERT_TRUE(out.has_proxy());
  EXPECT_TRUE(out.proxy().has_proxy_type());

  // The -1 stands for a header with no qstat at all, which is treated like the type Proxy: the
  // report has the error code but no connection details.
  for (const int32_t type : {static_cast<int32_t>(strupdate::QSTAT_PROXY), -1}) {
    SCOPED_TRACE(type);
    // fillErrorReport() is given the same message again, so it is cleared to keep the proxy
    // details of the first call from showing up here.
    out.Clear();
    if (type < 0) {
      Peer::header(client()).clear_qstat();
    } else {
      setMessageType(type);
    }
    setPendingError(404, std::nullopt);
    Peer::fillErrorReport(client(), out);
    EXPECT_EQ(out.error_code(), 404);
    EXPECT_FALSE(out.has_dump());
    EXPECT_FALSE(out.has_proxy());
  }
}

// --- requests -----------------------------------------------------------------------------

TEST_F(FramingTest, ClientTypeGoesOutAfterConstructionAndAfterAFailure) {
  // Entry i of both arrays belongs to request i. Request 0 carries the client type because the
  // session is new, request 3 because the connection failed before it; request 4 shows that it
  // goes out once per failure.
  const bool failedBefore[] = {false, false, false, true, false};
  const bool carried[] = {true, false, false, true, false};
  for (size_t i = 0; i < std::size(carried); ++i) {
    SCOPED_TRACE(i);
    Peer::connectionFailed(client()) = failedBefore[i] ? 1 : 0;
    const StrUpyRequestHeader sent = headerOf(nextRequest());
    ASSERT_EQ(sent.has_client_type(), carried[i]);
    if (carried[i]) {
      EXPECT_EQ(sent.client_type(), kClientType);
    }
    // The client type is added for one URL and taken out again once that URL is built, so it does
    // not stay in the session's header.
    EXPECT_FALSE(Peer::header(client()).has_client_type());
  }
}

TEST_F(FramingTest, VpsVersionIsTheEngineVersionLeastSignificantByteFirst) {
  // With no engine installed the version is four zero bytes, not an absent field.
  EXPECT_EQ(Hex(headerOf(nextRequest()).vps_version()), "00 00 00 00");
  // 258 is 0x0102, which gives 02 01 00 00 with the lowest byte first; a number above 255 is
  // needed to show the order.
  EngineDouble::instance().setVersion(258);
  client().engine().install(0);
  ASSERT_NE(client().engine().module(), 0u);
  EXPECT_EQ(Hex(headerOf(nextRequest()).vps_version()), "02 01 00 00");
}

TEST_F(FramingTest, TheEngineRewritesTheRequestBeforeItIsFramed) {
  client().engine().install(0);
  // The engine's header replaces the session's as a whole and is not merged with it: the guid,
  // which this one does not set, is gone from the request.
  StrUpyRequestHeader rewritten;
  rewritten.set_ciid("from the engine");
  TransformSwitch answer;
  answer.header = rewritten.SerializeAsString();
  answer.payload = "engine body";
  EngineDouble::instance().setRequestTransform(answer);

  const Frame frame = nextRequest();
  const StrUpyRequestHeader sent = headerOf(frame);
  EXPECT_EQ(sent.ciid(), "from the engine");
  EXPECT_FALSE(sent.has_guid());
  EXPECT_EQ(sent.vps_version().size(), 4u);  // set after the rewrite
  // No report pending: the engine's body rides in the URL.
  EXPECT_EQ(frame.payload, "engine body");
  EXPECT_TRUE(Peer::requestBody(client()).empty());
}

// One serialization of the header serves the command transform, the next request transform and
// the frame, as long as nothing changes it in between; every change in between is seen.
TEST_F(FramingTest, TheEngineAndTheFrameSeeTheHeaderAsItIsAtEachStep) {
  EngineDouble& engine = EngineDouble::instance();
  engine.setVersion(4);
  client().engine().install(0);
  ASSERT_NE(client().engine().module(), 0u);
  // The header that the engine was given in its latest call of `function`, or a marker that equals
  // no header when there was no such call.
  const auto lastHeader = [&](const char* function) {
    const std::vector<test::EngineCall> calls = engine.callsOf(function);
    return calls.empty() ? std::string("<none>") : calls.back().header;
  };
  const auto current = [&] { return client().requestHeader().SerializeAsString(); };
  // What the frame must hold: the header the engine saw, with the version and client type the
  // request adds.
  const auto framed = [](const std::string& seen, uint32_t version, bool withClientType) {
    StrUpyRequestHeader header;
    EXPECT_TRUE(header.ParseFromString(seen));
    // The version takes one byte here because this test uses 4 and 9; the other three bytes are
    // zero.
    header.set_vps_version(std::string{static_cast<char>(version), 0, 0, 0});
    if (withClientType) header.set_client_type(kClientType);
    return Hex(header.SerializeAsString());
  };
  const auto update = [](int64_t timeStamp) {
    StrUpyResponseHeader response;
    *response.mutable_qstat() = qstatOf(3, timeStamp, strupdate::QSTAT_UPDATE);
    return responseFrame(response);
  };
  // Uses up the client type of the new session, so the requests below are expected without it
  // until a failure is set.
  nextRequest();  // the first request, with the client type of a new session

  ASSERT_EQ(Peer::parseResponse(client(), update(100)), kResultOk);
  Peer::engineStep(client(), strupdate::ENGINE_TRANSFORM_COMMAND);
  const std::string command = lastHeader("avstrupTransformCommand");
  EXPECT_EQ(Hex(command), Hex(current()));
  Frame frame = nextRequest();
  // The header went through no change between the two transforms, so both calls must see the same
  // bytes, including the version that the first request put there.
  EXPECT_EQ(Hex(lastHeader("avstrupTransformRequest")), Hex(command)) << "nothing changed";
  EXPECT_EQ(Hex(frame.header), framed(command, 4, false));

  ASSERT_EQ(Peer::parseResponse(client(), update(200)), kResultOk);
  Peer::engineStep(client(), strupdate::ENGINE_TRANSFORM_COMMAND);
  // A change between the two transforms. If the bytes serialized for the command were used again,
  // the engine and the frame would still show the old ciid.
  Peer::header(client()).set_ciid("changed after the command");
  frame = nextRequest();
  const std::string request = lastHeader("avstrupTransformRequest");
  EXPECT_NE(Hex(request), Hex(lastHeader("avstrupTransformCommand")));
  // The bytes are wrapped in a Frame just so that headerOf() can parse them.
  EXPECT_EQ(headerOf(Frame{request, ""}).ciid(), "changed after the command");
  EXPECT_EQ(Hex(frame.header), framed(request, 4, false));

  engine.setVersion(9);
  // Installing the current module again makes the session take up version 9. The engine still sees
  // the header with the old version, since the new one is written after the transform.
  client().engine().install(client().engine().module());
  frame = nextRequest();
  EXPECT_EQ(Hex(frame.header), framed(lastHeader("avstrupTransformRequest"), 9, false));
  EXPECT_EQ(Hex(frame.header), Hex(current())) << "the new version stays";

  Peer::connectionFailed(client()) = 1;
  frame = nextRequest();
  EXPECT_EQ(Hex(frame.header), framed(lastHeader("avstrupTransformRequest"), 9, true));
  // The flag is reset by hand; the request after it must not repeat the client type from the
  // serialization made for the failed connection.
  Peer::connectionFailed(client()) = 0;
  frame = nextRequest();
  EXPECT_EQ(Hex(frame.header), framed(lastHeader("avstrupTransformRequest"), 9, false));
}

TEST_F(FramingTest, EchoAnswerRidesInTheUrlUnlessAnErrorIsPending) {
  setMessageType(strupdate::QSTAT_ECHO);
  Peer::echoXorSum(client()) = 7;
  const Frame plain = nextRequest();
  // 0A 00 is field 1 with a length of zero and 10 07 is field 2 with the value 7.
  EXPECT_EQ(Hex(plain.payload), "0A 00 10 07");  // error_dump present and empty, xor_sum 7
  EXPECT_TRUE(Peer::requestBody(client()).empty());

  // With an error pending, the same answer moves from the URL into the request body, and the frame
  // in the URL has a header but no payload.
  setPendingError(503, std::string("dump bytes"));
  const Frame withError = nextRequest();
  EXPECT_TRUE(withError.payload.empty());
  StrUpyRequestPayloadEcho expected;
  expected.set_xor_sum(7);
  expected.mutable_error_dump()->set_error_code(503);
  expected.mutable_error_dump()->set_dump("dump bytes");
  // The report also has the connection details, because the message type is not Proxy; with no
  // proxy in use the type is 0, set explicitly.
  expected.mutable_error_dump()->mutable_proxy()->set_proxy_type(0);
  EXPECT_EQ(Hex(Peer::requestBody(client())), Hex(expected.SerializeAsString()));
  // The pending report is emptied once it is part of a request, so the next one does not repeat
  // it.
  EXPECT_EQ(Peer::errorDump(client()).ByteSizeLong(), 0u);
}

TEST_F(FramingTest, AStatusErrorWithoutBodyGoesOutAsAPlainPayload) {
  // The code alone makes a report; no dump is needed. The message type here asks for no answer of
  // its own, so the plain payload message carries it.
  setPendingError(503, std::nullopt);
  const Frame frame = nextRequest();
  EXPECT_TRUE(frame.payload.empty());
  StrUpyRequestPayload sent;
  ASSERT_TRUE(sent.ParseFromString(Peer::requestBody(client())));
  EXPECT_EQ(sent.error_dump().error_code(), 503);
  EXPECT_FALSE(sent.error_dump().has_dump());
  // Reported once: the next request carries nothing.
  EXPECT_TRUE(nextRequest().payload.empty());
  EXPECT_TRUE(Peer::requestBody(client()).empty());
}

TEST_F(FramingTest, ADumpWithoutErrorCodeOnlyKeepsThePayloadOutOfTheUrl) {
  setMessageType(strupdate::QSTAT_ECHO);
  // The error code is absent, so the dump itself is not sent. Its presence still moves the answer
  // into the body, with an empty error_dump and the sum 0, and it is dropped afterwards.
  Peer::errorDump(client()).set_dump("CurlErr 1c");
  const Frame frame = nextRequest();
  EXPECT_TRUE(frame.payload.empty());
  EXPECT_EQ(Hex(Peer::requestBody(client())), "0A 00 10 00");
  EXPECT_FALSE(Peer::errorDump(client()).has_dump());
}

TEST_F(FramingTest, ProxyRequestAnswersWithConnectionDetails) {
  // A Proxy message is answered with the proxy report in the URL. Its error_dump is present but
  // empty, since no error is pending.
  setMessageType(strupdate::QSTAT_PROXY);
  Peer::proxy(client()).proxyType = 1;
  const Frame frame = nextRequest();
  StrUpyRequestPayloadProxy sent;
  ASSERT_TRUE(sent.ParseFromString(frame.payload));
  EXPECT_TRUE(sent.has_error_dump());
  EXPECT_EQ(sent.error_dump().ByteSizeLong(), 0u);
  EXPECT_EQ(sent.proxy_type(), 1);
  EXPECT_FALSE(sent.has_local_ip());  // no transfer handle to ask
  EXPECT_FALSE(sent.has_spare_string_3() || sent.has_spare_int32_5() || sent.has_spare_string_6());
}

TEST_F(FramingTest, LocalAddressIsZeroWhenTheReportedTextIsRefused) {
  StrUpyRequestPayloadProxy report;
  // Without a transfer handle the address is left out; with one it is present, even when it can't
  // be read. The server can therefore tell "not asked" from "not known", which is sent as 0.
  Peer::fillProxyReport(client(), report);
  EXPECT_FALSE(report.has_local_ip());
  // A handle that never connected reports an empty address text.
  ASSERT_EQ(Peer::transfer(client()).reset(strupdate::TransferHandles::kCreate), kResultOk);
  report.Clear();
  Peer::fillProxyReport(client(), report);
  ASSERT_TRUE(report.has_local_ip());
  EXPECT_EQ(report.local_ip(), 0);
}

TEST_F(FramingTest, ViaGoesIntoTheReportOnlyThroughAProxyAndAtMost64Bytes) {
  strupdate::ByteBuffer& via = Peer::viaBuffer(client());
  std::fill(via.data.get(), via.data.get() + via.capacity, 'v');
  // One byte more than the report takes, so the text must be cut to 64.
  via.used = 65;
  StrUpyRequestPayloadProxy report;
  // No proxy is set yet, so the filled buffer is ignored.
  Peer::fillProxyReport(client(), report);
  EXPECT_FALSE(report.has_via());
  Peer::proxy(client()).proxyType = 3;
  Peer::fillProxyReport(client(), report);
  EXPECT_EQ(report.via(), std::string(64, 'v'));
  EXPECT_EQ(report.proxy_type(), 3);
}

TEST_F(FramingTest, UrlStartsWithTheHostOrWithTheSchemeThroughAProxy) {
  std::string url;
  // The scheme is added when a proxy type is set, because a request through an HTTP proxy names
  // its target by an absolute URL; both forms go on with /R/.
  ASSERT_TRUE(Peer::buildRequestUrl(client(), "update.test", url));
  EXPECT_EQ(url.rfind("update.test/R/", 0), 0u) << url;
  Peer::proxy(client()).proxyType = 1;
  ASSERT_TRUE(Peer::buildRequestUrl(client(), "10.0.0.1", url));
  EXPECT_EQ(url.rfind("http://10.0.0.1/R/", 0), 0u) << url;
}

TEST_F(FramingTest, BuildingTheUrlEmptiesTheReceiveBuffers) {
  strupdate::ByteBuffer& body = Peer::receiveBuffer(client());
  strupdate::ByteBuffer& via = Peer::viaBuffer(client());
  // Both buffers get eight bytes: the body as it is, and of the Via line the part from its seventh
  // byte on, ".0 old" with the line end. That is why eight zero bytes are compared below.
  Peer::deliverBody(client(), "old body");
  Peer::deliverHeader(client(), "Via: 1.0 old\r\n");
  std::string url;
  ASSERT_TRUE(Peer::buildRequestUrl(client(), "update.test", url));
  EXPECT_EQ(body.used, 0u);
  EXPECT_EQ(via.used, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(body.data.get()), 8), std::string(8, '\0'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(via.data.get()), 8), std::string(8, '\0'));
}

TEST_F(FramingTest, AHeaderLongerThanItsLengthByteIsNotSent) {
  // The frame gives the header's length in a single byte, so 255 is the most it can state and a
  // ciid of 300 can't fit.
  Peer::header(client()).set_ciid(std::string(300, 'c'));
  setPendingError(503, std::nullopt);
  Peer::requestBody(client()) = "body";
  std::string url = "unchanged";
  // The refusal must come before anything is used up. The URL, the body, the pending error and the
  // client type all stay, so they can still go out with a later request.
  EXPECT_FALSE(Peer::buildRequestUrl(client(), "update.test", url));
  EXPECT_EQ(url, "unchanged");
  EXPECT_TRUE(client().requestHeader().has_client_type());  // still to be sent once
  EXPECT_EQ(Peer::requestBody(client()), "body");
  EXPECT_EQ(Peer::errorDump(client()).error_code(), 503);

  // The longest header that fits is sent with its true length.
  StrUpyRequestHeader& header = Peer::header(client());
  header.clear_ciid();
  std::string ciid;
  while (header.ByteSizeLong() < 255) header.set_ciid(ciid += 'c');
  ASSERT_EQ(header.ByteSizeLong(), 255u);
  // The client type left by the refused attempt is already part of the 255 bytes, and building the
  // URL adds nothing to them; the frame's header has the same size.
  ASSERT_TRUE(Peer::buildRequestUrl(client(), "update.test", url));
  const std::optional<Frame> frame = frameOfUrl(url);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->header.size(), 255u);
}

// --- values the next request could not carry -----------------------------------------------

StrUpyResponseHeader withCiid(size_t length) {
  StrUpyResponseHeader response;
  response.set_ciid(std::string(length, 'c'));
  return response;
}

StrUpyResponseHeader withStream(int32_t id, int64_t timeStamp) {
  StrUpyResponseHeader response;
  *response.mutable_qstat() = qstatOf(id, timeStamp, strupdate::QSTAT_NONE);
  return response;
}

// One response per new stream, ids from 3 on, each stamped 1: six bytes an entry.
std::vector<StrUpyResponseHeader> newStreams(int count) {
  std::vector<StrUpyResponseHeader> responses;
  for (int32_t id = 3; id < 3 + count; ++id) responses.push_back(withStream(id, 1));
  return responses;
}

std::vector<StrUpyResponseHeader> operator+(std::vector<StrUpyResponseHeader> responses,
                                            const StrUpyResponseHeader& last) {
  responses.push_back(last);
  return responses;
}

// The room left is counted from the fields themselves; it must match the size of the header
// without the four fields that change with every request.
TEST(RoomToFrameTest, CountsEveryFieldButTheChangingOnes) {
  // An independent way to get the same answer: serialize a copy without the four fields, then add
  // the 63 bytes kept for them. That is 6 for a version of four bytes, 11 each for the round time
  // and the client type, and 35 for a qstat with three numbers, as a negative number takes ten
  // bytes after its tag.
  const auto reference = [](const StrUpyRequestHeader& header) {
    StrUpyRequestHeader kept(header);
    kept.clear_vps_version();
    kept.clear_round_time();
    kept.clear_client_type();
    kept.clear_qstat();
    return kept.ByteSizeLong() + 63 <= strupdate::kLongestFramedHeader;
  };
  StrUpyRequestHeader bare;
  StrUpyRequestHeader full;
  full.set_guid(std::string(32, 'g'));
  full.set_hardware_id(std::string(32, 'h'));
  full.set_vps_version("vvvv");
  // Negative values give these fields their longest form. They must not affect the result, because
  // their room is reserved in any case.
  full.set_round_time(-1);
  full.set_client_type(-1);
  *full.mutable_qstat() = qstatOf(-1, -1, -1);
  StrUpyRequestHeader streams;
  *streams.add_qstats() = qstatOf(-5, 1ll << 40, 7);
  // An entry with just an id: the count must skip absent fields instead of adding a zero for them.
  streams.add_qstats()->set_id(3);
  *streams.add_qstats() = qstatOf(4, 1, strupdate::QSTAT_UPDATE);
  // Fields the schema does not declare, kept by a plain parse, count too: field 9 (8 bytes),
  // and field 4 of a stream entry.
  StrUpyRequestHeader unknown;
  ASSERT_TRUE(unknown.ParseFromString(Bytes("4A 06 75 6E 6B 6E 6F 77 2A 04 08 03 20 01")));
  // If the parse dropped the undeclared fields, this header would no longer exercise the case it
  // is here for.
  ASSERT_FALSE(unknown.unknown_fields().empty());

  for (const StrUpyRequestHeader* base : {&bare, &full, &streams, &unknown}) {
    StrUpyRequestHeader header(*base);
    // Past both limits, and past the one-byte length of the ciid at 128.
    for (size_t length = 0; length <= 260; ++length) {
      header.set_ciid(std::string(length, 'c'));
      ASSERT_EQ(strupdate::leavesRoomToFrame(header), reference(header))
          << "ciid of " << length << " bytes with " << Hex(base->SerializeAsString());
    }
  }
}

// Responses for one session, in order. The number taken splits the list: the ones before it
// succeed, and from there on all must fail.
struct UnframableCase {
  const char* name;
  std::vector<StrUpyResponseHeader> responses;
  size_t taken;         // the first `taken` are adopted, every later one is refused
  std::string refusal;  // the report of the last refusal; empty when there is none
};

TEST_F(FramingTest, ValuesThatWouldLeaveTheNextRequestUnframableAreRefusedAndReported) {
  // The fixture's guid and hardware id take 68 bytes and the fields that change with every
  // request are kept 63: the ciid and the streams have 124 of the 255.
  const UnframableCase cases[] = {
      {"ciid of 200 bytes", {withCiid(200)}, 0, "RefusedCiid length=200"},
      {"ciid at the limit", {withCiid(122)}, 1, ""},
      {"ciid one byte past it", {withCiid(123)}, 0, "RefusedCiid length=123"},
      {"28 new streams", newStreams(28), 20, "RefusedStream id=30"},
      {"a time stamp that grows past the limit", newStreams(20) + withStream(3, 1ll << 35), 20,
       "RefusedStream id=3"},
      {"a time stamp that grows within it", newStreams(20) + withStream(3, 1ll << 21), 21, ""},
  };
  for (const UnframableCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each case, since the values a session has taken would use up room in the
    // next case.
    session = makeSession();
    for (size_t i = 0; i < c.responses.size(); ++i) {
      const std::string before = serializedHeader();
      const int32_t result = Peer::parseResponse(client(), responseFrame(c.responses[i]));
      if (i < c.taken) {
        ASSERT_EQ(result, kResultOk) << "response " << i;
      } else {
        ASSERT_EQ(result, kResultFailed) << "response " << i;
        EXPECT_EQ(serializedHeader(), before) << "nothing of a refused response is kept";
      }
    }
    // Copied before the next request is built, because building it empties the pending report.
    const ErrorDump pending = Peer::errorDump(client());
    const Frame next = nextRequest();
    EXPECT_LE(next.header.size(), strupdate::kLongestFramedHeader);
    if (c.refusal.empty()) {
      EXPECT_FALSE(pending.has_error_code());
      continue;
    }
    EXPECT_EQ(inflate(pending.dump()), c.refusal);
    // The report travels as the body of the next request.
    StrUpyRequestPayload sent;
    ASSERT_TRUE(sent.ParseFromString(Peer::requestBody(client())));
    // Unlike a parse error, a refusal comes with an error code, 200, and so the report is sent.
    EXPECT_EQ(sent.error_dump().error_code(), 200);
    EXPECT_EQ(inflate(sent.error_dump().dump()), c.refusal);
  }
}

// What is kept for the fields that change with every request is exactly what they can take.
TEST_F(FramingTest, TheLongestCiidTakenFramesWithEveryChangingFieldAtItsLongest) {
  size_t length = 0;
  // Raises the length by one until a ciid is refused. The second bound ends the loop if none ever
  // is, and the assertion after it reports that.
  while (length < strupdate::kLongestFramedHeader &&
         Peer::parseResponse(client(), responseFrame(withCiid(length + 1))) == kResultOk) {
    ++length;
  }
  ASSERT_LT(length, strupdate::kLongestFramedHeader) << "no ciid was refused";
  // The ten-byte form of -1 fills the room of each field. An id of -1 opens no stream, so nothing
  // is added to the list of streams.
  StrUpyResponseHeader longest;
  *longest.mutable_qstat() = qstatOf(-1, -1, -1);
  longest.set_round_time(-1);
  ASSERT_EQ(Peer::parseResponse(client(), responseFrame(longest)), kResultOk);
  Peer::header(client()).set_client_type(-1);
  // Exactly the limit: a larger reserve would refuse a ciid that still fits, and a smaller one
  // would accept a ciid that a later request could not frame.
  EXPECT_EQ(nextRequest().header.size(), strupdate::kLongestFramedHeader);
}

// The first case is made of the two characters that differ: its leading three bytes would be +/+/
// in plain base64 and are -_-_ here. Four bytes make 4 * ((4 + 2) / 3) = 8 characters with the
// padding.
TEST(UrlBase64Test, EncodesWithUrlSafeCharactersAndKeepsThePadding) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {std::string("\xfb\xff\xbf\x3e", 4), "-_-_Pg=="},
      {std::string("\x03", 1), "Aw=="},
      {std::string("\x03\x00\xfe", 3), "AwD-"},
      {std::string(), ""},
  };
  for (const Case& c : cases) {
    // Not empty at the start, to show that the result replaces the text, even when there are no
    // bytes to encode.
    std::string text = "previous";
    ASSERT_TRUE(strupdate::encodeUrlBase64(c.bytes, text));
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(text.size(), 4 * ((c.bytes.size() + 2) / 3));
  }
}

// --- the receive callbacks ----------------------------------------------------------------

TEST_F(FramingTest, BodyChunksAreKeptUntilOneDoesNotFitThenNoneAre) {
  struct Case {
    const char* name;
    std::vector<size_t> chunks;
    uint32_t used;
    bool overflow;
    // The numbers work out as follows: 16 * 16384 = 262144 fills the buffer, and the sixteenth
    // letter is 'p'. After 262000 bytes a chunk of 200 is too long; the 10 bytes after it would
    // fit, but keeping them would leave a gap in the body, so they are dropped as well.
    char last;  // the last byte kept; chunks are filled with 'a', 'b', ...
  } cases[] = {
      {"sixteen chunks fill the buffer", std::vector<size_t>(16, 16384), 262144, false, 'p'},
      {"the seventeenth is dropped", std::vector<size_t>(17, 16384), 262144, true, 'p'},
      {"a small chunk after a dropped one", {262000, 200, 10}, 262000, true, 'a'},
      {"one chunk too big", {262145}, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the buffers also resets the overflow flag, so a case does not inherit it from the
    // one before.
    Peer::clearReceiveBuffers(client());
    EXPECT_FALSE(Peer::receiveOverflow(client()));
    char fill = 'a';
    for (const size_t size : c.chunks) {
      // The callback reports the whole chunk as handled even when it drops it, because libcurl
      // takes a smaller count as an error and ends the transfer.
      EXPECT_EQ(Peer::deliverBody(client(), std::string(size, fill++)), size);
    }
    const strupdate::ByteBuffer& body = Peer::receiveBuffer(client());
    EXPECT_EQ(body.used, c.used);
    EXPECT_EQ(Peer::receiveOverflow(client()), c.overflow);
    if (c.used > 0) {
      EXPECT_EQ(body.data[c.used - 1], c.last);
    }
  }
}

TEST_F(FramingTest, ViaLineIsCopiedFromItsSeventhByte) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string via;
  } cases[] = {
      {"the example", {"HTTP/1.1 200 OK\r\n", "Via: 1.1 gateway\r\n", "\r\n"}, ".1 gateway\r\n"},
      {"a later line replaces it", {"Via: 1.1 first\r\n", "Via: 2.0 second\r\n"}, ".0 second\r\n"},
      {"name compared with case", {"via: 1.1 gateway\r\n"}, ""},
      {"six bytes are too short", {"Via: 1"}, ""},
      {"seven bytes are enough", {"Via: 12"}, "2"},
      {"longer than the buffer", {"Via: " + std::string(61, 'x') + "\r\n"}, ""},
      {"exactly the buffer",
       {"Via: " + std::string(58, 'x') + "\r\n"},
       std::string(57, 'x') + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer::clearReceiveBuffers(client());
    for (const std::string& line : c.lines) {
      // As with the body, the full length is returned for lines that are ignored or too long.
      EXPECT_EQ(Peer::deliverHeader(client(), line), line.size());
    }
    const strupdate::ByteBuffer& via = Peer::viaBuffer(client());
    // Built from the count and not up to a zero byte, so the comparison covers exactly what the
    // buffer claims to hold.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(via.data.get()), via.used), c.via);
  }
}

}  // namespace
}  // namespace mrv::test

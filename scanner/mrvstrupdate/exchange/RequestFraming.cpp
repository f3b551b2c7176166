// Request framing and response parsing: the session's state into the bytes of one request, and
// the bytes of one response back into session state. Runs on the session's worker only.
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "api/ResultCodes.h"
#include "exchange/DottedIPv4.h"
#include "exchange/QstatTypes.h"
#include "exchange/RequestFraming.h"
#include "exchange/UrlBase64.h"
#include "host/mrvCmnIS.h"
#include "session/StreamingUpdateClient.h"
#include "strupdate/WireFormat.h"

namespace mrv::strupdate {

namespace {

constexpr char kFrameMarker = 3;
constexpr uint32_t kFramePrefixLength = 2;
// The longest encodings of the fields that change between requests: vps_version (tag, length and
// 4 bytes), round_time and client_type (tag and varint each), and qstat (tag, length, then id,
// time_stamp and type, each a tag and a varint).
constexpr size_t kLongestVarint = 10;
constexpr size_t kChangingFieldsRoom =
    (2 + 4) + 2 * (1 + kLongestVarint) + (2 + 3 * (1 + kLongestVarint));
// A refused answer came with HTTP status 200; the code makes the report go out, the dump says
// what was refused.
constexpr int32_t kRefusedAnswerCode = 200;
// A compressed report this long or longer is not kept.
constexpr uint32_t kDumpLimit = 5096;
constexpr uint32_t kViaReportLength = 64;
constexpr char kParseErrorText[] = "ParseError ";
constexpr char kProxyScheme[] = "http://";
constexpr char kRequestPath[] = "/R/";

// zlib's compress bound.
uint64_t compressBound(uint32_t length) {
  return static_cast<uint64_t>(length) + (length >> 12) + (length >> 14) + (length >> 25) + 13;
}

bool hasType(const StrUpyRequestHeader& header) {
  return header.has_qstat() && header.qstat().has_type();
}

// The four octets read little-endian, so the first is the least significant byte. A text the
// parser refuses (IPv6, or too short) gives 0 rather than an undefined value.
int32_t addressValue(const char* text) {
  uint8_t octets[4];
  if (!parseDottedIPv4(text, octets)) return 0;
  const uint32_t value = static_cast<uint32_t>(octets[0]) | static_cast<uint32_t>(octets[1]) << 8 |
                         static_cast<uint32_t>(octets[2]) << 16 |
                         static_cast<uint32_t>(octets[3]) << 24;
  return static_cast<int32_t>(value);
}

// False when libcurl reports nothing for `info` (no handle, or the query failed).
bool reportedAddress(CURL* transfer, CURLINFO info, int32_t& value) {
  char* text = nullptr;
  if (!transfer || curl_easy_getinfo(transfer, info, &text) != CURLE_OK) return false;
  value = addressValue(text);
  return true;
}

std::string littleEndianBytes(uint32_t value) {
  const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                         static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
  return std::string(bytes, sizeof bytes);
}

// Marker, length byte and header; false when the header cannot be serialized or is too long
// for its length byte.
bool frameHeader(const StrUpyRequestHeader& header, std::string& frame) {
  std::string bytes;
  if (!serializeMessage(header, bytes) || bytes.size() > kLongestFramedHeader) return false;
  frame.reserve(kFramePrefixLength + bytes.size());
  frame.push_back(kFrameMarker);
  frame.push_back(static_cast<char>(bytes.size()));
  frame += bytes;
  return true;
}

template <typename Message>
void serializeInto(const Message& message, std::string& out) {
  if (!serializeMessage(message, out)) out.clear();
}

void clearBuffer(ByteBuffer& buffer) {
  if (buffer.data) std::memset(buffer.data.get(), 0, buffer.used);
  buffer.used = 0;
}

// The response's qstat into `header`: the copy with all three fields, and from stream 2 on the
// stream's entry (found by id, or appended).
void applyQstat(StrUpyRequestHeader& header, const QSTAT& qstat) {
  QSTAT& current = *header.mutable_qstat();
  current.set_id(qstat.id());
  current.set_time_stamp(qstat.time_stamp());
  current.set_type(qstat.type());
  // Streams 0 and 1 carry no state worth keeping.
  if (qstat.id() < 2) return;
  auto& streams = *header.mutable_qstats();
  auto entry = std::find_if(streams.begin(), streams.end(),
                            [&](const QSTAT& stream) { return stream.id() == qstat.id(); });
  QSTAT& stream = entry != streams.end() ? *entry : *header.add_qstats();
  stream.set_id(qstat.id());
  stream.set_time_stamp(qstat.time_stamp());
}

}  // namespace

bool leavesRoomToFrame(const StrUpyRequestHeader& header) {
  StrUpyRequestHeader kept(header);
  kept.clear_vps_version();
  kept.clear_round_time();
  kept.clear_client_type();
  kept.clear_qstat();
  return kept.ByteSizeLong() + kChangingFieldsRoom <= kLongestFramedHeader;
}

void StreamingUpdateClient::buildRequestPayload() {
  requestBody_.clear();
  if (hasType(requestHeader_)) {
    const int32_t type = requestHeader_.qstat().type();
    if (type == QSTAT_ECHO) {
      StrUpyRequestPayloadEcho echo;
      echo.set_xor_sum(echoXorSum_);
      fillErrorReport(*echo.mutable_error_dump());
      serializeInto(echo, requestBody_);
    } else if (type == QSTAT_PROXY) {
      StrUpyRequestPayloadProxy proxy;
      fillProxyReport(proxy);
      fillErrorReport(*proxy.mutable_error_dump());
      serializeInto(proxy, requestBody_);
    }
  }
  if (requestBody_.empty() && errorDump_.has_error_code()) {
    StrUpyRequestPayload plain;
    fillErrorReport(*plain.mutable_error_dump());
    serializeInto(plain, requestBody_);
  }
}

bool StreamingUpdateClient::buildRequestUrl(const std::string& host, std::string& url) {
  engineStep(ENGINE_TRANSFORM_REQUEST);
  requestHeader_.set_vps_version(littleEndianBytes(engine_.engineVersion()));
  if (connectionFailed_.load()) requestHeader_.set_client_type(clientType_);
  std::string frame;
  if (!frameHeader(requestHeader_, frame)) return false;
  // Sent once: after construction, or after a failed exchange.
  requestHeader_.clear_client_type();
  // A pending report keeps the payload out of the URL, so it travels as a POST body.
  if (!requestBody_.empty() && !errorDump_.has_error_code() && !errorDump_.has_dump()) {
    frame += requestBody_;
    requestBody_.clear();
  }
  errorDump_.Clear();
  std::string encoded;
  if (!encodeUrlBase64(frame, encoded)) return false;
  url = (proxySettings_.proxyType != 0 ? kProxyScheme : "") + host + kRequestPath + encoded;
  clearReceiveBuffers();
  return true;
}

int32_t StreamingUpdateClient::parseResponse(const uint8_t* bytes, uint32_t length) {
  if (!bytes || length < kFramePrefixLength || bytes[0] != kFrameMarker) return kResultFailed;
  const uint32_t headerLength = bytes[1];
  const uint32_t headerEnd = kFramePrefixLength + headerLength;
  if (headerEnd > length) return kResultFailed;
  if (headerEnd < length) {
    const int32_t stored = storePayload(bytes + headerEnd, length - headerEnd);
    if (stored != kResultOk) return stored;
  }
  try {
    StrUpyResponseHeader header;
    if (!parseMessage(header, bytes + kFramePrefixLength, headerLength)) {
      std::string text(kParseErrorText);
      text.append(reinterpret_cast<const char*>(bytes + kFramePrefixLength), headerLength);
      recordErrorDump(reinterpret_cast<const uint8_t*>(text.data()),
                      static_cast<uint32_t>(text.size()));
      return kResultFailed;
    }
    return adoptResponseHeader(header);
  } catch (const std::bad_alloc&) {
    return kResultOutOfMemory;
  }
}

// Built on a copy and taken over whole, so a refused header leaves the session as it was. A
// header that is already too long (the engine rewrote it) refuses nothing: the check keeps
// values from growing past the limit, and that request cannot be framed either way.
int32_t StreamingUpdateClient::adoptResponseHeader(const StrUpyResponseHeader& response) {
  StrUpyRequestHeader next(requestHeader_);
  const bool framable = leavesRoomToFrame(requestHeader_);
  if (response.has_qstat()) {
    applyQstat(next, response.qstat());
    if (framable && !leavesRoomToFrame(next)) {
      reportRefusal("RefusedStream id=" + std::to_string(response.qstat().id()));
      return kResultFailed;
    }
  }
  if (response.has_round_time()) next.set_round_time(response.round_time());
  if (response.has_ciid()) {
    next.set_ciid(response.ciid());
    if (framable && !leavesRoomToFrame(next)) {
      reportRefusal("RefusedCiid length=" + std::to_string(response.ciid().size()));
      return kResultFailed;
    }
  }
  pulseRetry_.noteResponse(requestHeader_, response.has_qstat() ? &response.qstat() : nullptr);
  requestHeader_.Swap(&next);
  return kResultOk;
}

void StreamingUpdateClient::reportRefusal(std::string_view text) {
  errorDump_.set_error_code(kRefusedAnswerCode);
  recordErrorDump(reinterpret_cast<const uint8_t*>(text.data()),
                  static_cast<uint32_t>(text.size()));
}

int32_t StreamingUpdateClient::recordResponseQstat(const QSTAT& qstat) {
  try {
    applyQstat(requestHeader_, qstat);
    return kResultOk;
  } catch (const std::bad_alloc&) {
    return kResultOutOfMemory;
  }
}

int32_t StreamingUpdateClient::storePayload(const uint8_t* bytes, uint32_t length) {
  if (!bytes || length == 0) return kResultInvalidInput;
  payload_.clear();
  try {
    payload_.assign(reinterpret_cast<const char*>(bytes), length);
  } catch (const std::bad_alloc&) {
    payload_.clear();
    return kResultOutOfMemory;
  }
  return kResultOk;
}

int32_t StreamingUpdateClient::echoXor() const {
  try {
    StrUpyResponsePayloadEcho echo;
    if (!parseMessage(echo, payload_) || !echo.has_data()) return 0;
    uint8_t sum = 0;
    for (const char byte : echo.data()) sum ^= static_cast<uint8_t>(byte);
    return sum;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int32_t StreamingUpdateClient::recordErrorDump(const uint8_t* bytes, uint32_t length) {
  if (!bytes || length == 0) return kResultInvalidInput;
  const uint64_t bound = compressBound(length);
  if (bound > UINT32_MAX) return kResultFailed;
  std::unique_ptr<uint8_t[]> compressed(new (std::nothrow) uint8_t[bound]);
  if (!compressed) return kResultOutOfMemory;
  uint32_t compressedLength = static_cast<uint32_t>(bound);
  if (mrv::cmnis::compress(compressed.get(), &compressedLength, bytes, length) != 0 ||
      compressedLength >= kDumpLimit) {
    return kResultFailed;
  }
  try {
    errorDump_.set_dump(
        std::string(reinterpret_cast<const char*>(compressed.get()), compressedLength));
  } catch (const std::bad_alloc&) {
    return kResultOutOfMemory;
  }
  return kResultOk;
}

void StreamingUpdateClient::fillErrorReport(ErrorDump& out) {
  // A report holding only a dump is never sent on its own.
  if (!errorDump_.has_error_code()) return;
  out.set_error_code(errorDump_.error_code());
  if (errorDump_.has_dump()) out.set_dump(errorDump_.dump());
  if (hasType(requestHeader_) && requestHeader_.qstat().type() != QSTAT_PROXY) {
    fillProxyReport(*out.mutable_proxy());
  }
}

void StreamingUpdateClient::fillProxyReport(StrUpyRequestPayloadProxy& out) {
  CURL* transfer = transfer_.transfer();
  int32_t address = 0;
  if (reportedAddress(transfer, CURLINFO_LOCAL_IP, address)) out.set_local_ip(address);
  out.set_proxy_type(proxySettings_.proxyType);
  if (proxySettings_.proxyType == http::ProxySettings::kDirect) return;
  // Through a proxy the peer is the proxy, which is the address the server wants.
  if (reportedAddress(transfer, CURLINFO_PRIMARY_IP, address)) out.set_local_ip(address);
  if (viaBuffer_.data && viaBuffer_.used > 0) {
    out.set_via(std::string(reinterpret_cast<const char*>(viaBuffer_.data.get()),
                            std::min(viaBuffer_.used, kViaReportLength)));
  }
}

void StreamingUpdateClient::clearReceiveBuffers() {
  clearBuffer(receiveBuffer_);
  clearBuffer(viaBuffer_);
  receiveOverflow_ = false;
}

}  // namespace mrv::strupdate

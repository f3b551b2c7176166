// Request framing and response parsing: the session's state into the bytes of one request, and
// the bytes of one response back into session state. Runs on the session's worker only.
#include <curl/curl.h>
#include <google/protobuf/io/coded_stream.h>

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

// Marker, length byte and header, with room for `bodyLength` more bytes; false when the header
// cannot be serialized or is too long for its length byte.
bool frameHeader(CachedRequestHeader& header, size_t bodyLength, std::string& frame) {
  const std::string* bytes = header.bytes();
  if (!bytes || bytes->size() > kLongestFramedHeader) return false;
  frame.reserve(kFramePrefixLength + bytes->size() + bodyLength);
  frame.push_back(kFrameMarker);
  frame.push_back(static_cast<char>(bytes->size()));
  frame += *bytes;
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

// Streams 0 and 1 carry no state worth keeping.
constexpr int32_t kFirstKeptStream = 2;

const QSTAT* streamEntry(const StrUpyRequestHeader& header, int32_t id) {
  const auto& streams = header.qstats();
  const auto entry = std::find_if(streams.begin(), streams.end(),
                                  [&](const QSTAT& stream) { return stream.id() == id; });
  return entry != streams.end() ? &*entry : nullptr;
}

// The response's qstat into `header`: the copy with all three fields, and from stream 2 on the
// stream's entry (found by id, or appended).
void applyQstat(StrUpyRequestHeader& header, const QSTAT& qstat) {
  QSTAT& current = *header.mutable_qstat();
  current.set_id(qstat.id());
  current.set_time_stamp(qstat.time_stamp());
  current.set_type(qstat.type());
  if (qstat.id() < kFirstKeptStream) return;
  auto& streams = *header.mutable_qstats();
  auto entry = std::find_if(streams.begin(), streams.end(),
                            [&](const QSTAT& stream) { return stream.id() == qstat.id(); });
  QSTAT& stream = entry != streams.end() ? *entry : *header.add_qstats();
  stream.set_id(qstat.id());
  stream.set_time_stamp(qstat.time_stamp());
}

// What a length-delimited field takes in a serialized header: its one-byte tag, the length and
// the bytes.
size_t delimitedFieldSize(size_t length) {
  return 1 + google::protobuf::io::CodedOutputStream::VarintSize64(length) + length;
}

size_t bytesFieldSize(const std::string& value) {
  return delimitedFieldSize(value.size());
}

size_t entrySize(const QSTAT& entry) {
  return delimitedFieldSize(entry.ByteSizeLong());
}

// The bytes of `header` that leavesRoomToFrame counts: every field but the four that change from
// request to request.
size_t keptSize(const StrUpyRequestHeader& header) {
  size_t size = header.unknown_fields().size();
  if (header.has_guid()) size += bytesFieldSize(header.guid());
  if (header.has_ciid()) size += bytesFieldSize(header.ciid());
  if (header.has_hardware_id()) size += bytesFieldSize(header.hardware_id());
  for (const QSTAT& entry : header.qstats()) size += entrySize(entry);
  return size;
}

bool keptSizeFits(size_t size) {
  return size + kChangingFieldsRoom <= kLongestFramedHeader;
}

// keptSize once applyQstat has put `qstat` into the header of keptSize `size`.
size_t keptSizeWithQstat(const StrUpyRequestHeader& header, size_t size, const QSTAT& qstat) {
  if (qstat.id() < kFirstKeptStream) return size;
  QSTAT updated;
  if (const QSTAT* entry = streamEntry(header, qstat.id())) {
    size -= entrySize(*entry);
    updated = *entry;
  }
  updated.set_id(qstat.id());
  updated.set_time_stamp(qstat.time_stamp());
  return size + entrySize(updated);
}

// False when taking `response` into `header` needs memory: a qstat or a stream entry the header
// does not have yet, or another ciid. What needs none cannot fail halfway.
bool adoptsInPlace(const StrUpyRequestHeader& header, const StrUpyResponseHeader& response) {
  if (response.has_qstat()) {
    const int32_t id = response.qstat().id();
    if (!header.has_qstat()) return false;
    if (id >= kFirstKeptStream && !streamEntry(header, id)) return false;
  }
  return !response.has_ciid() || (header.has_ciid() && header.ciid() == response.ciid());
}

void applyResponse(StrUpyRequestHeader& header, const StrUpyResponseHeader& response) {
  if (response.has_qstat()) applyQstat(header, response.qstat());
  if (response.has_round_time()) header.set_round_time(response.round_time());
  if (response.has_ciid() && !(header.has_ciid() && header.ciid() == response.ciid())) {
    header.set_ciid(response.ciid());
  }
}

}  // namespace

bool leavesRoomToFrame(const StrUpyRequestHeader& header) {
  return keptSizeFits(keptSize(header));
}

void StreamingUpdateClient::buildRequestPayload() {
  requestBody_.clear();
  const StrUpyRequestHeader& header = requestHeader_.message();
  if (hasType(header)) {
    const int32_t type = header.qstat().type();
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
  // Set only when it differs: unchanged, the header frames in the bytes the engine just saw.
  const std::string version = littleEndianBytes(engine_.engineVersion());
  const StrUpyRequestHeader& header = requestHeader_.message();
  if (!header.has_vps_version() || header.vps_version() != version) {
    requestHeader_.edit().set_vps_version(version);
  }
  if (connectionFailed_.load()) requestHeader_.edit().set_client_type(clientType_);
  // A pending report keeps the payload out of the URL, so it travels as a POST body.
  const bool bodyInFrame =
      !requestBody_.empty() && !errorDump_.has_error_code() && !errorDump_.has_dump();
  std::string frame;
  if (!frameHeader(requestHeader_, bodyInFrame ? requestBody_.size() : 0, frame)) return false;
  // Sent once: after construction, or after a failed exchange.
  if (header.has_client_type()) requestHeader_.edit().clear_client_type();
  if (bodyInFrame) {
    frame += requestBody_;
    requestBody_.clear();
  }
  errorDump_.Clear();
  std::string encoded;
  if (!encodeUrlBase64(frame, encoded)) return false;
  const char* scheme = proxySettings_.proxyType != 0 ? kProxyScheme : "";
  url.clear();
  url.reserve(std::strlen(scheme) + host.size() + sizeof kRequestPath - 1 + encoded.size());
  url.append(scheme).append(host).append(kRequestPath).append(encoded);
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

// Checked before anything changes, and taken over whole, so a refused header leaves the session
// as it was. A header that is already too long (the engine rewrote it) refuses nothing: the
// check keeps values from growing past the limit, and that request cannot be framed either way.
int32_t StreamingUpdateClient::adoptResponseHeader(const StrUpyResponseHeader& response) {
  const StrUpyRequestHeader& current = requestHeader_.message();
  size_t size = keptSize(current);
  const bool framable = keptSizeFits(size);
  if (response.has_qstat()) {
    size = keptSizeWithQstat(current, size, response.qstat());
    if (framable && !keptSizeFits(size)) {
      reportRefusal("RefusedStream id=" + std::to_string(response.qstat().id()));
      return kResultFailed;
    }
  }
  if (response.has_ciid()) {
    size = size - (current.has_ciid() ? bytesFieldSize(current.ciid()) : 0) +
           bytesFieldSize(response.ciid());
    if (framable && !keptSizeFits(size)) {
      reportRefusal("RefusedCiid length=" + std::to_string(response.ciid().size()));
      return kResultFailed;
    }
  }
  pulseRetry_.noteResponse(current, response.has_qstat() ? &response.qstat() : nullptr);
  if (!response.has_qstat() && !response.has_round_time() && !response.has_ciid()) {
    return kResultOk;
  }
  if (adoptsInPlace(current, response)) {
    applyResponse(requestHeader_.edit(), response);
    return kResultOk;
  }
  // Built on a copy: running out of memory halfway leaves the session as it was.
  StrUpyRequestHeader next(current);
  applyResponse(next, response);
  requestHeader_.edit().Swap(&next);
  return kResultOk;
}

void StreamingUpdateClient::reportRefusal(std::string_view text) {
  errorDump_.set_error_code(kRefusedAnswerCode);
  recordErrorDump(reinterpret_cast<const uint8_t*>(text.data()),
                  static_cast<uint32_t>(text.size()));
}

int32_t StreamingUpdateClient::recordResponseQstat(const QSTAT& qstat) {
  try {
    applyQstat(requestHeader_.edit(), qstat);
    return kResultOk;
  } catch (const std::bad_alloc&) {
    return kResultOutOfMemory;
  }
}

int32_t StreamingUpdateClient::storePayload(const uint8_t* bytes, uint32_t length) {
  if (!bytes || length == 0) return kResultInvalidInput;
  payload_.refer(bytes, length);
  return kResultOk;
}

int32_t StreamingUpdateClient::echoXor() const {
  try {
    StrUpyResponsePayloadEcho echo;
    if (!parseMessage(echo, payload_.view()) || !echo.has_data()) return 0;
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
  const StrUpyRequestHeader& header = requestHeader_.message();
  if (hasType(header) && header.qstat().type() != QSTAT_PROXY) {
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
  // A payload still shown from the receive buffer (a failed exchange left it) outlives its bytes.
  payload_.keep();
  clearBuffer(receiveBuffer_);
  clearBuffer(viaBuffer_);
  receiveOverflow_ = false;
}

}  // namespace mrv::strupdate

/*
 * Builds response bodies in two steps: the header and payload messages are serialized separately
 * through bytesOf(), then frame() joins them behind the two leading bytes. The typed builders
 * differ in the type code and payload they pass on. Nothing here checks that type, payload and
 * length agree, so a test can also build inconsistent frames.
 */
#include "ResponseFrames.h"

#include "strupdate/WireFormat.h"
#include "strupdate/strupdate.pb.h"

namespace mrv::test::e2e::frames {

namespace {

template <typename Message>
std::string bytesOf(const Message& message) {
  std::string out;
  mrv::strupdate::serializeMessage(message, out);
  return out;
}

}  // namespace

HeaderFields withRoundTime(int32_t seconds) {
  HeaderFields fields;
  fields.roundTime = seconds;
  return fields;
}

std::string frame(const std::string& header, const std::string& payload) {
  std::string body;
  body.push_back(3);
  // Only the length byte wraps, the header itself is sent whole: a 300-byte header announces 44,
  // and a reader takes the other 256 bytes for payload.
  body.push_back(static_cast<char>(header.size() & 0xFF));
  return body + header + payload;
}

std::string header(int32_t type, const HeaderFields& fields) {
  StrUpyResponseHeader message;
  QSTAT* qstat = message.mutable_qstat();
  qstat->set_id(fields.id);
  qstat->set_time_stamp(fields.timeStamp);
  qstat->set_type(type);
  if (fields.roundTime) message.set_round_time(*fields.roundTime);
  if (fields.ciid) message.set_ciid(*fields.ciid);
  return bytesOf(message);
}

std::string none(const HeaderFields& fields) {
  return frame(header(kTypeNone, fields));
}

std::string nop(const HeaderFields& fields) {
  return frame(header(kTypeNop, fields));
}

std::string proxy(const HeaderFields& fields) {
  return frame(header(kTypeProxy, fields));
}

std::string shutup(std::optional<int32_t> seconds, const HeaderFields& fields) {
  StrUpyResponsePayloadShutup payload;
  // Asks whether a value is present, not whether it is non-zero, so a silence of 0 seconds is
  // still set in the message.
  if (seconds) payload.set_silence_seconds(*seconds);
  return frame(header(kTypeShutup, fields), bytesOf(payload));
}

std::string reject(const std::vector<int32_t>& ipv4, const std::vector<std::string>& ipv6,
                   const HeaderFields& fields) {
  StrUpyResponsePayloadReject payload;
  // Values keep the caller's order and duplicates; two empty lists give an empty payload.
  for (int32_t value : ipv4) payload.add_ipv4_servers(value);
  for (const std::string& value : ipv6) payload.add_ipv6_servers(value);
  return frame(header(kTypeReject, fields), bytesOf(payload));
}

std::string echo(std::optional<std::string> data, const HeaderFields& fields) {
  StrUpyResponsePayloadEcho payload;
  if (data) payload.set_data(*data);
  return frame(header(kTypeEcho, fields), bytesOf(payload));
}

std::string update(const std::string& pulse, const HeaderFields& fields) {
  return frame(header(kTypeUpdate, fields), updatePayload(pulse));
}

std::string wakeUp(int32_t event, const HeaderFields& fields) {
  StrUpyResponsePayloadWakeUp payload;
  payload.set_event(event);
  return frame(header(kTypeWakeUp, fields), bytesOf(payload));
}

std::string command(int32_t type, const std::string& payload, const HeaderFields& fields) {
  return frame(header(type, fields), payload);
}

std::string updatePayload(const std::string& pulse) {
  StrUpyResponsePayloadUpdate payload;
  payload.set_pulse(pulse);
  return bytesOf(payload);
}

int32_t ipv4Value(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 |
                              static_cast<uint32_t>(c) << 8 | d);
}

}  // namespace mrv::test::e2e::frames

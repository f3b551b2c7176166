// Builders for the response bodies an update server sends: one frame of byte 3, byte N, N bytes
// of a serialized StrUpyResponseHeader, then the serialized payload (possibly none). Every
// builder returns the whole body, ready for ScriptedResponse::frame. Messages are serialized
// without the required-field check, so a test can also send what a real server never would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mrv::test::e2e {

// The QSTAT type codes the client knows; any other value is an engine command.
enum : int32_t {
  kTypeNone = 256,
  kTypeShutup = 512,
  kTypeReject = 768,
  kTypeEcho = 1024,
  kTypeUpdate = 1280,
  kTypeProxy = 1536,
  kTypeWakeUp = 1792,
  kTypeNop = 3840,
};

// The header fields besides the QSTAT type. Absent optionals are not written.
struct HeaderFields {
  int32_t id = 1;
  int64_t timeStamp = 0;
  std::optional<int32_t> roundTime;
  std::optional<std::string> ciid;
};

namespace frames {

// Fields with only a round time.
HeaderFields withRoundTime(int32_t seconds);

// 3, header.size() (modulo 256), header, payload.
std::string frame(const std::string& header, const std::string& payload = std::string());
// A serialized StrUpyResponseHeader with qstat {id, time_stamp, type} and the other fields.
std::string header(int32_t type, const HeaderFields& fields = HeaderFields());

std::string none(const HeaderFields& fields = HeaderFields());
std::string nop(const HeaderFields& fields = HeaderFields());
std::string proxy(const HeaderFields& fields = HeaderFields());
// Without seconds the payload carries no silence_seconds (an empty payload, so none at all).
std::string shutup(std::optional<int32_t> seconds, const HeaderFields& fields = HeaderFields());
// One tag per ipv4 value, first octet in the most significant byte.
std::string reject(const std::vector<int32_t>& ipv4, const std::vector<std::string>& ipv6,
                   const HeaderFields& fields = HeaderFields());
// Without data the Echo payload is empty.
std::string echo(std::optional<std::string> data, const HeaderFields& fields = HeaderFields());
std::string update(const std::string& pulse, const HeaderFields& fields = HeaderFields());
std::string wakeUp(int32_t event, const HeaderFields& fields = HeaderFields());
// A type the client does not know, with opaque payload bytes.
std::string command(int32_t type, const std::string& payload,
                    const HeaderFields& fields = HeaderFields());

// The serialized StrUpyResponsePayloadUpdate that update() puts after the header.
std::string updatePayload(const std::string& pulse);

// a.b.c.d as an ipv4_servers value: the first octet in the most significant byte.
int32_t ipv4Value(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

}  // namespace frames
}  // namespace mrv::test::e2e

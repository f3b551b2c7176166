/*
 * Builds one JSON line per event and hands it to the JsonLog. A request and its response are
 * separate lines that carry the same `seq`. The request line is made from the decoded request,
 * while the response line decodes the outgoing body again and so shows what is really sent. Both
 * go through event() for the common first keys and through write() at the end.
 */
#include "server/ExchangeLog.h"

#include <unistd.h>

#include <random>

#include "mrvwire/strupdate.pb.h"
#include "protocol/ByteSource.h"
#include "protocol/MessageTypes.h"
#include "protocol/ResponseDecoder.h"
#include "protocol/WireTime.h"
#include "protocol/ZlibDump.h"
#include "server/MessageJson.h"

namespace mrv::server {
namespace {

constexpr size_t kTargetShown = 512;
constexpr size_t kPulseShown = 64;

// Tells one run's lines from another's in a log appended to across runs: `seq` counts per run.
const std::string& runId() {
  // Drawn once, on first use, and kept for the life of the process; the initialisation of a static
  // local is thread-safe.
  static const std::string id = [] {
    std::random_device random;
    // random_device gives 32 bits a draw, so two draws fill the 64.
    const uint64_t bits = (uint64_t(random()) << 32) | random();
    return ExchangeLog::hex(std::string(reinterpret_cast<const char*>(&bits), sizeof bits));
  }();
  return id;
}

// The inflated dump of the payload's error report, when it has one that inflates.
bool dumpText(const google::protobuf::Message& payload, std::string& text) {
  // Looked up by name through reflection, because payloads are of different message types and not
  // each has this field.
  const auto* field = payload.GetDescriptor()->FindFieldByName("error_dump");
  if (field == nullptr || !payload.GetReflection()->HasField(payload, field)) return false;
  // The cast holds as long as a field named error_dump is a single ErrorDump in whichever message
  // has it.
  const auto& dump =
      static_cast<const wire::ErrorDump&>(payload.GetReflection()->GetMessage(payload, field));
  return dump.has_dump() && protocol::inflateDump(dump.dump(), text);
}

void addRequestPayload(JsonLine& line, const protocol::DecodedRequest& request) {
  // A request without a decoded payload gets none of the payload keys.
  if (!request.payload) return;
  line.text("payload_from", request.payloadInBody ? "body" : "url")
      .text("payload_message", request.payload->GetDescriptor()->name())
      .raw("payload", messageJson(*request.payload));
  std::string text;
  if (dumpText(*request.payload, text)) line.text("dump_text", text);
}

// Pulses can be large: the line shows their first bytes and their size.
void addResponsePayload(JsonLine& line, const protocol::DecodedResponse& response) {
  if (response.payloadBytes.empty()) return;
  if (!response.payload) {
    // A payload that was not decoded is still shown, as the hex of its first 64 bytes.
    line.text("payload_hex", ExchangeLog::hex(response.payloadBytes.substr(0, kPulseShown)));
    return;
  }
  line.text("payload_message", response.payload->GetDescriptor()->name());
  auto* update = dynamic_cast<wire::StrUpyResponsePayloadUpdate*>(response.payload.get());
  if (update != nullptr && update->has_pulse()) {
    // The size is taken before the cut: a pulse of 5000 bytes is logged with pulse_bytes 5000 and
    // its first 64 bytes. The cut changes the copy decoded for the log, not the body being sent.
    line.number("pulse_bytes", static_cast<int64_t>(update->pulse().size()));
    if (update->pulse().size() > kPulseShown) update->mutable_pulse()->resize(kPulseShown);
  }
  line.raw("payload", messageJson(*response.payload));
}

void addFrame(JsonLine& line, const std::string& body) {
  protocol::DecodedResponse response;
  line.number("frame_bytes", static_cast<int64_t>(body.size()));
  // A body that does not decode still gives a line, with its size and the decoder's error in place
  // of the header and payload.
  if (!protocol::ResponseDecoder::decode(body, response)) {
    line.text("frame_error", response.error);
    return;
  }
  const int32_t type = response.type();
  line.number("type", type).text("type_name", protocol::qstatTypeName(type));
  line.raw("header", messageJson(response.header));
  addResponsePayload(line, response);
}

}  // namespace

std::string ExchangeLog::hex(std::string_view bytes) {
  return protocol::ByteSource::hex(bytes);
}

JsonLine ExchangeLog::event(std::string_view name) {
  JsonLine line;
  line.text("time", protocol::utcNowText()).text("event", name);
  if (name == "start") line.text("run", runId()).number("pid", ::getpid());
  return line;
}

void ExchangeLog::write(JsonLine& line) const {
  // finish() is called here, so callers add their keys before they pass the line on.
  if (log_ != nullptr) log_->write(line.finish());
}

void ExchangeLog::request(uint64_t seq, std::string_view method, std::string_view peer,
                          std::string_view server, const protocol::DecodedRequest& request,
                          const RequestNotes& notes) const {
  if (!enabled()) return;
  JsonLine line = event("request");
  line.number("seq", static_cast<int64_t>(seq)).text("peer", peer).text("server", server);
  line.text("method", method);
  line.text("client", hex(notes.ciid)).boolean("new_client", notes.newClient);
  line.number("frame_bytes", static_cast<int64_t>(request.frame.size()));
  line.raw("header", messageJson(request.header));
  addRequestPayload(line, request);
  // The notes are JSON already and go in raw; an empty one is left out, as a key without a value
  // would spoil the line.
  if (!notes.echoCheck.empty()) line.raw("echo_check", notes.echoCheck);
  if (!notes.proxyReport.empty()) line.raw("proxy_report", notes.proxyReport);
  write(line);
}

void ExchangeLog::refused(uint64_t seq, std::string_view method, std::string_view peer,
                          std::string_view server, std::string_view target,
                          const std::string& error, int status) const {
  if (!enabled()) return;
  // Logged under the same event name as a decoded request; the `error` and `status` keys tell the
  // two apart.
  JsonLine line = event("request");
  line.number("seq", static_cast<int64_t>(seq)).text("peer", peer).text("server", server);
  line.text("method", method);
  // The target comes from the client and can be long, so at most its first 512 bytes are logged.
  line.text("target", target.substr(0, kTargetShown)).text("error", error);
  line.number("status", status);
  write(line);
}

void ExchangeLog::response(uint64_t seq, const AnswerNotes& notes, int status,
                           const std::string& body) const {
  if (!enabled()) return;
  JsonLine line = event("response");
  line.number("seq", static_cast<int64_t>(seq)).text("client", hex(notes.ciid));
  line.number("status", status).text("step", notes.step);
  line.number("waited_ms", notes.waited.count());
  // A frame is expected with status 200 alone; for other answers the line gives just the size of
  // the body.
  if (status == 200) {
    addFrame(line, body);
  } else {
    line.number("body_bytes", static_cast<int64_t>(body.size()));
  }
  write(line);
}

}  // namespace mrv::server

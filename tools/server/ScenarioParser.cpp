/*
 * Turns scenario text into pulse supplies and script steps. parse() cuts the text into lines and
 * parseLine() splits each into words; the first word sends them either to parseSupply() or to
 * parseWords(), which finds the keyword in the kSteps table, checks the argument count and calls
 * that entry's builder. Builders get byte values through a callback into bytes(), so the parser's
 * rules apply to each of them. Errors gain context on the way up: the builder says what is wrong,
 * parseWords() adds the keyword and parse() the line's origin.
 */
#include "server/ScenarioParser.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <functional>

#include "mrvwire/strupdate.pb.h"
#include "protocol/Ipv4Text.h"
#include "protocol/MessageTypes.h"
#include "protocol/ResponseDecoder.h"
#include "server/LineTokenizer.h"

namespace mrv::server {
namespace {

using Words = std::vector<std::string>;
// Turns the byte written at the given word into bytes (through the parser's rules).
using BytesOf = std::function<bool(const std::string&, std::string&, std::string&)>;
using StepBuilder = bool (*)(const Words&, const BytesOf&, ScenarioStep&, std::string&);

// The argument counts leave out the keyword. parseWords() checks them before calling build, so a
// builder may read args up to minArgs without a check of its own, and must test the size for the
// optional ones.
struct StepSyntax {
  std::string_view keyword;
  size_t minArgs;
  size_t maxArgs;
  std::string_view usage;
  StepBuilder build;
};

// Takes decimal or 0x-prefixed hex, with both bounds included. The whole word must be consumed, so
// "0x1F" gives 31 while "12s" fails, and a number too big for 64 bits fails through from_chars'
// error code. A bare "0x" is read as decimal and stops at the x. On failure `value` may already
// have been written, so use it only after true.
bool parseNumber(const std::string& text, int64_t low, int64_t high, const char* what,
                 int64_t& value, std::string& error) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* first = text.data() + (hex ? 2 : 0);
  const char* last = text.data() + text.size();
  const auto [end, fault] = std::from_chars(first, last, value, hex ? 16 : 10);
  if (fault == std::errc() && end == last && value >= low && value <= high) return true;
  error = "'" + text + "' is not " + what + " (" + std::to_string(low) + " to " +
          std::to_string(high) + ")";
  return false;
}

// The range check comes before the narrowing, so "0xFFFFFFFF" (4294967295) is refused and does not
// wrap to -1.
bool parseInt32(const std::string& text, const char* what, int32_t& value, std::string& error) {
  int64_t wide = 0;
  if (!parseNumber(text, INT32_MIN, INT32_MAX, what, wide, error)) return false;
  value = static_cast<int32_t>(wide);
  return true;
}

// Bytes 01 02 04 give 07; no bytes give 0.
uint8_t xorOf(const std::string& data) {
  uint8_t sum = 0;
  for (const char byte : data) sum ^= static_cast<uint8_t>(byte);
  return sum;
}

// Returns a fresh step of the default kind, kMessage, which callers assign over their whole step.
// Anything a builder adds, such as echoXor, must therefore be set after this call.
ScenarioStep message(int32_t type, const google::protobuf::MessageLite* payload = nullptr) {
  ScenarioStep step;
  step.type = type;
  if (payload != nullptr) step.payload = payload->SerializePartialAsString();
  return step;
}

bool simple(int32_t type, ScenarioStep& step) {
  step = message(type);
  return true;
}

bool buildNone(const Words&, const BytesOf&, ScenarioStep& s, std::string&) {
  return simple(strupdate::QSTAT_NONE, s);
}
bool buildNop(const Words&, const BytesOf&, ScenarioStep& s, std::string&) {
  return simple(strupdate::QSTAT_NOP, s);
}
bool buildProxy(const Words&, const BytesOf&, ScenarioStep& s, std::string&) {
  return simple(strupdate::QSTAT_PROXY, s);
}

// Without an argument the seconds are not set in the message at all. Negative values are accepted,
// as the full int32 range is allowed.
bool buildShutup(const Words& args, const BytesOf&, ScenarioStep& step, std::string& error) {
  wire::StrUpyResponsePayloadShutup shutup;
  if (!args.empty()) {
    int32_t seconds = 0;
    if (!parseInt32(args[0], "a number of seconds", seconds, error)) return false;
    shutup.set_silence_seconds(seconds);
  }
  step = message(strupdate::QSTAT_SHUTUP, &shutup);
  return true;
}

bool addRejectAddress(const std::string& word, wire::StrUpyResponsePayloadReject& reject,
                      std::string& error) {
  constexpr std::string_view kIpv6 = "ipv6:";
  if (word.compare(0, kIpv6.size(), kIpv6) == 0) {
    unsigned char address[16];
    if (inet_pton(AF_INET6, word.c_str() + kIpv6.size(), address) != 1) {
      error = "'" + word + "' is not an IPv6 address";
      return false;
    }
    // The length is passed because an address may hold zero bytes: "::1" starts with fifteen of
    // them and would be cut to nothing as a C string.
    reject.add_ipv6_servers(reinterpret_cast<const char*>(address), sizeof address);
    return true;
  }
  uint32_t value = 0;
  if (!protocol::parseIpv4(word, value)) {
    error = "'" + word + "' is neither a dotted IPv4 address nor ipv6:<address>";
    return false;
  }
  // The wire field is signed; values above INT32_MAX go in as negative numbers with the same bits.
  reject.add_ipv4_servers(static_cast<int32_t>(value));
  return true;
}

bool buildReject(const Words& args, const BytesOf&, ScenarioStep& step, std::string& error) {
  wire::StrUpyResponsePayloadReject reject;
  for (const std::string& word : args) {
    if (!addRejectAddress(word, reject, error)) return false;
  }
  step = message(strupdate::QSTAT_REJECT, &reject);
  return true;
}

bool buildEcho(const Words& args, const BytesOf& bytesOf, ScenarioStep& step, std::string& error) {
  wire::StrUpyResponsePayloadEcho echo;
  if (!args.empty() && !bytesOf(args[0], *echo.mutable_data(), error)) return false;
  step = message(strupdate::QSTAT_ECHO, &echo);
  // Taken from the message after the bytes are resolved. An echo without an argument still gets a
  // value, 0, which differs from the unset echoXor of other steps.
  step.echoXor = xorOf(echo.data());
  return true;
}

bool buildWakeUp(const Words& args, const BytesOf& bytesOf, ScenarioStep& step,
                 std::string& error) {
  wire::StrUpyResponsePayloadWakeUp wakeUp;
  int32_t event = 0;
  if (!parseInt32(args[0], "an event number", event, error)) return false;
  wakeUp.set_event(event);
  // A value like every other step's: text:..., hex:..., file:...
  if (args.size() > 1 && !bytesOf(args[1], *wakeUp.mutable_event_text(), error)) return false;
  step = message(strupdate::QSTAT_WAKEUP, &wakeUp);
  return true;
}

bool buildCommand(const Words& args, const BytesOf& bytesOf, ScenarioStep& step,
                  std::string& error) {
  int32_t type = 0;
  if (!parseInt32(args[0], "a type code", type, error)) return false;
  step = message(type);
  // The bytes become the payload as they are, without being checked against the message that
  // belongs to the type. echoXor stays unset even when the type is that of an Echo.
  return args.size() < 2 || bytesOf(args[1], step.payload, error);
}

// A frame is sent as given, well-formed or not; when it decodes, an Echo or Proxy in it is
// checked like one the server built.
bool buildFrame(const Words& args, const BytesOf& bytesOf, ScenarioStep& step, std::string& error) {
  step.kind = StepKind::kFrame;
  if (!bytesOf(args[0], step.payload, error)) return false;
  protocol::DecodedResponse response;
  // Bytes that do not decode are still a valid step; its type then stays 0 and echoXor unset.
  if (!protocol::ResponseDecoder::decode(step.payload, response)) return true;
  step.type = response.type();
  const auto* echo = dynamic_cast<const wire::StrUpyResponsePayloadEcho*>(response.payload.get());
  // An Echo type without an Echo payload expects 0, the same as an Echo of no bytes.
  if (step.type == strupdate::QSTAT_ECHO) step.echoXor = echo ? xorOf(echo->data()) : 0;
  return true;
}

bool buildHttp(const Words& args, const BytesOf& bytesOf, ScenarioStep& step, std::string& error) {
  int64_t status = 0;
  // 200 is inside the range too, so a step can answer success with a body that is not a frame.
  if (!parseNumber(args[0], 100, 599, "an HTTP status", status, error)) return false;
  step.kind = StepKind::kHttp;
  step.status = static_cast<int>(status);
  return args.size() < 2 || bytesOf(args[1], step.payload, error);
}

bool buildDelay(const Words& args, const BytesOf&, ScenarioStep& step, std::string& error) {
  step.kind = StepKind::kDelay;
  return parseDuration(args[0], step.duration, error);
}

bool buildHold(const Words&, const BytesOf&, ScenarioStep& step, std::string&) {
  step.kind = StepKind::kHold;
  return true;
}
bool buildPulses(const Words&, const BytesOf&, ScenarioStep& step, std::string&) {
  step.kind = StepKind::kPulses;
  return true;
}
bool buildRepeat(const Words&, const BytesOf&, ScenarioStep& step, std::string&) {
  step.kind = StepKind::kRepeat;
  return true;
}

// Upper bound for directives with a list of arguments; a reject with 1001 addresses gets the usage
// message.
constexpr size_t kMany = 1000;

// A new step needs an entry here and a builder; the list of known keywords in the error message
// follows from the table. The pulse directives are tested before this table is searched, so a step
// with one of their names would never be reached.
constexpr StepSyntax kSteps[] = {
    {"none", 0, 0, "none", buildNone},
    {"nop", 0, 0, "nop", buildNop},
    {"proxy", 0, 0, "proxy", buildProxy},
    {"shutup", 0, 1, "shutup [SECONDS]", buildShutup},
    {"reject", 0, kMany, "reject [IPV4 | ipv6:ADDRESS]...", buildReject},
    {"echo", 0, 1, "echo [BYTES]", buildEcho},
    {"wakeup", 1, 2, "wakeup EVENT [BYTES]", buildWakeUp},
    {"command", 1, 2, "command TYPE [BYTES]", buildCommand},
    {"frame", 1, 1, "frame BYTES", buildFrame},
    {"http", 1, 2, "http STATUS [BYTES]", buildHttp},
    {"delay", 1, 1, "delay DURATION", buildDelay},
    {"hold", 0, 0, "hold", buildHold},
    {"pulses", 0, 0, "pulses", buildPulses},
    {"repeat", 0, 0, "repeat", buildRepeat},
};

// Puts a word between double quotes, with a backslash before quotes and backslashes and other
// bytes outside printable ASCII as \x and two hex digits.
std::string quoted(const std::string& word) {
  std::string text = "\"";
  for (const char c : word) {
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (c >= ' ' && c < 127) {
      text += c;
    } else {
      static constexpr char kDigits[] = "0123456789abcdef";
      text += "\\x";
      // char may be signed, so the cast is needed before the shift: byte e9 would otherwise give a
      // negative index. Here it yields 'e', then '9'.
      text += kDigits[static_cast<unsigned char>(c) >> 4];
      text += kDigits[c & 15];
    }
  }
  return text + "\"";
}

// A word as it could be written again: quoted when it holds blanks, quotes or bytes that are
// not printable; a text value as text:"...", the way it is documented.
std::string written(const std::string& word) {
  // An empty word needs quotes to remain a word, and a leading '#' needs them so as not to begin a
  // comment. The word text:a b, for instance, comes out as text:"a b".
  const bool plain =
      !word.empty() && word.front() != '#' && std::all_of(word.begin(), word.end(), [](char c) {
        return c > ' ' && c < 127 && c != '"' && c != '\\';
      });
  if (plain) return word;
  if (word.rfind("text:", 0) == 0) return "text:" + quoted(word.substr(5));
  return quoted(word);
}

std::string joined(const Words& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + written(word);
  return text;
}

std::string knownKeywords() {
  std::string text = "publish, publish-folder, generate";
  for (const StepSyntax& syntax : kSteps) text += ", " + std::string(syntax.keyword);
  return text;
}

// Decides between the two kinds of directive for parseLine() and parseStep(). The same three names
// are spelled out in knownKeywords(), so change both together.
bool isSupply(const std::string& keyword) {
  return keyword == "publish" || keyword == "publish-folder" || keyword == "generate";
}

// Reads words 1 and 2 unchecked; generateOf() has made sure of at least three words. Sizes go up
// to 16 MiB (16777216), and 0 is allowed for empty pulses.
bool countSizeOf(const Words& words, PulseSupply& supply, std::string& error) {
  int64_t count = 0;
  int64_t size = 0;
  if (!parseNumber(words[1], 1, 100000000, "a pulse count", count, error) ||
      !parseNumber(words[2], 0, 16 << 20, "a pulse size in bytes", size, error)) {
    return false;
  }
  supply.count = static_cast<size_t>(count);
  supply.size = static_cast<size_t>(size);
  return true;
}

bool generateOf(const Words& words, PulseSupply& supply, std::string& error) {
  // Only three words, or five with "every" as the fourth, are accepted: "generate 10 100 every 2s"
  // is timed, while "generate 10 100 every" gets the usage message. Untimed, supply.every keeps
  // its 0.
  const bool timed = words.size() == 5 && words[3] == "every";
  if (words.size() != 3 && !timed) {
    error = "usage: generate COUNT SIZE [every DURATION]";
    return false;
  }
  supply.kind = PulseSupply::Kind::kGenerate;
  if (!countSizeOf(words, supply, error)) return false;
  if (timed && !parseDuration(words[4], supply.every, error)) return false;
  return true;
}

}  // namespace

bool ScenarioParser::bytes(const std::string& written, std::string& out, std::string& error) const {
  return protocol::ByteSource::resolve(written, rules_, out, error);
}

bool ScenarioParser::parse(std::string_view text, const std::string& name, Scenario& scenario,
                           std::vector<std::string>& errors) const {
  size_t lineNumber = 0;
  // The second condition lets an empty text through once, as a single blank line. A final newline
  // adds no further line: "nop\n" is one line.
  while (!text.empty() || lineNumber == 0) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The test for npos is what ends the loop: npos + 1 wraps to 0, and substr(0) would hand back
    // the same text forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::string origin = name + ":" + std::to_string(++lineNumber);
    std::string error;
    // A bad line does not stop the parse, and the good lines around it are added to the scenario,
    // so a caller should use the scenario only after true.
    if (!parseLine(line, origin, scenario, error)) errors.push_back(origin + ": " + error);
  }
  // Looks at the whole list, so faults left in `errors` by an earlier call make this false as
  // well.
  return errors.empty();
}

// Stricter than parseLine(): a line without words is an error here, because the caller wants
// exactly one step, and pulse directives are refused with a message of their own.
bool ScenarioParser::parseStep(std::string_view line, ScenarioStep& step,
                               std::string& error) const {
  Words words;
  if (!LineTokenizer::split(line, words, error)) return false;
  if (words.empty()) {
    error = "no step given";
    return false;
  }
  if (isSupply(words[0])) {
    error = "'" + words[0] + "' publishes pulses and is not a step";
    return false;
  }
  return parseWords(words, step, error);
}

bool ScenarioParser::parseLine(std::string_view line, const std::string& origin, Scenario& scenario,
                               std::string& error) const {
  Words words;
  if (!LineTokenizer::split(line, words, error)) return false;
  if (words.empty()) return true;
  if (isSupply(words[0])) {
    // Filled in locally and appended only when complete, so a faulty directive leaves no partial
    // supply behind; steps below are handled the same way.
    PulseSupply supply;
    supply.origin = origin;
    if (!parseSupply(words, supply, error)) return false;
    scenario.pulses.push_back(std::move(supply));
    return true;
  }
  ScenarioStep step;
  if (!parseWords(words, step, error)) return false;
  scenario.steps.push_back(std::move(step));
  return true;
}

bool ScenarioParser::parseSupply(const Words& words, PulseSupply& supply,
                                 std::string& error) const {
  if (words[0] == "generate") return generateOf(words, supply, error);
  if (words.size() != 2) {
    error = "usage: " + words[0] + (words[0] == "publish" ? " BYTES" : " FOLDER");
    return false;
  }
  // kind is not set here because kBytes is already the default of PulseSupply.
  if (words[0] == "publish") return bytes(words[1], supply.bytes, error);
  supply.kind = PulseSupply::Kind::kFolder;
  supply.folder = words[1].front() == '/' || rules_.baseFolder.empty()
                      ? words[1]
                      : rules_.baseFolder + "/" + words[1];
  return true;
}

// Needs at least one word, which both callers check. The step is reset first and may be left half
// filled on failure.
bool ScenarioParser::parseWords(const Words& words, ScenarioStep& step, std::string& error) const {
  step = ScenarioStep();
  for (const StepSyntax& syntax : kSteps) {
    if (words[0] != syntax.keyword) continue;
    const Words args(words.begin() + 1, words.end());
    if (args.size() < syntax.minArgs || args.size() > syntax.maxArgs) {
      error = "usage: " + std::string(syntax.usage);
      return false;
    }
    const BytesOf bytesOf = [this](const std::string& written, std::string& out, std::string& e) {
      return bytes(written, out, e);
    };
    if (!syntax.build(args, bytesOf, step, error)) {
      // With the origin added by parse(), a line "http 99" reports: s.txt:4: http: '99' is not an
      // HTTP status (100 to 599).
      error = std::string(syntax.keyword) + ": " + error;
      return false;
    }
    // Set after the builder has run, since builders that assign message() to the step would wipe
    // it.
    step.text = joined(words);
    return true;
  }
  error = "unknown directive '" + words[0] + "' (known: " + knownKeywords() + ")";
  return false;
}

}  // namespace mrv::server

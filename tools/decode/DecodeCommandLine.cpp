/*
 * Parses the command line with CLI11 into one Arguments object and passes it to the Session method
 * of the chosen subcommand. The decoding commands send each input through FrameInspector and print
 * the text it gives. The building commands first resolve their texts and bytes, then print what
 * FrameBuilder makes of them. Results go to the output stream and failures to the error stream,
 * and the int a Session command returns becomes the exit status.
 */
#include "decode/DecodeCommandLine.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "decode/FrameBuilder.h"
#include "decode/FrameInspector.h"
#include "protocol/ByteSource.h"
#include "protocol/CommandLineChecks.h"
#include "protocol/UrlBase64.h"

namespace mrv::decode {
namespace {

// An input that could not be read, decoded or built, or a frame that could not be written.
constexpr int kExitBadInput = 1;
// Stands in for whatever nonzero code CLI11 has for a parse error, so that 1 keeps its one
// meaning.
constexpr int kExitUsage = 2;

// Shared by the four subcommands: both decoders fill `inputs`, both builders fill `header` and
// `payload`. They cannot collide, because exactly one subcommand is accepted per run. An empty
// string counts as "option not given".
struct Arguments {
  std::vector<std::string> inputs;
  std::string body;
  std::string header;
  std::string payload;
  std::string payloadBytes;
  std::string format = "hex";
  std::string outPath;
  std::string base;
  bool post = false;
};

// Lives for one run and borrows the three streams, which must outlive it. The private helpers
// report their own failures and return false, so the commands only turn that into an exit status.
class Session {
 public:
  Session(std::istream& in, std::ostream& out, std::ostream& err) : in_(in), out_(out), err_(err) {}

  int requests(const Arguments& args);
  int responses(const Arguments& args);
  int buildResponse(const Arguments& args);
  int buildRequest(const Arguments& args);

 private:
  // Returns false always, so that callers can write `ok || fail(...)`. With an empty `what` the
  // separating colon is dropped too.
  bool fail(const std::string& what, const std::string& error) {
    err_ << "strupdate-decode: " << what << (what.empty() ? "" : ": ") << error << "\n";
    return false;
  }
  // Reads to the end of the stream, so one "-" takes everything that is left and a later one in
  // the same run finds a pipe already drained.
  std::string stdinText() {
    return std::string(std::istreambuf_iterator<char>(in_), std::istreambuf_iterator<char>());
  }
  bool bytesOf(const std::string& input, std::string& bytes);
  bool textOf(const std::string& argument, std::string& text);
  bool requestOne(const std::string& input, const std::string& body);
  bool responseOne(const std::string& input);
  bool emitFrame(const std::string& frame, const Arguments& args);

  std::istream& in_;
  std::ostream& out_;
  std::ostream& err_;
  // Texts printed so far; once above zero, the next text is set off by an empty line.
  size_t shown_ = 0;
};

// Tries "-" first, then a ByteSource prefix, and takes anything else as a file path. Bare hex
// digits without "hex:" are therefore looked up as a file name.
bool Session::bytesOf(const std::string& input, std::string& bytes) {
  std::string error;
  if (input == "-") {
    bytes = stdinText();
    return true;
  }
  const bool ok = protocol::ByteSource::hasPrefix(input)
                      ? protocol::ByteSource::resolve(input, {}, bytes, error)
                      : protocol::ByteSource::readFile(input, bytes, error);
  return ok || fail(input, error);
}

// Only a leading '@' means a file; an empty argument stays empty text and is no error.
bool Session::textOf(const std::string& argument, std::string& text) {
  if (argument.empty() || argument.front() != '@') {
    text = argument;
    return true;
  }
  std::string error;
  return protocol::ByteSource::readFile(argument.substr(1), text, error) || fail("", error);
}

bool Session::requestOne(const std::string& input, const std::string& body) {
  std::string text;
  std::string error;
  const bool ok = FrameInspector::describeRequest(input, body, text, error);
  // Printed before the result is checked, because a failed decode can still leave the parts read
  // before the fault. The first text sees 0 and gets no empty line, the second sees 1 and does.
  out_ << (shown_++ > 0 ? "\n" : "") << text;
  // A request URL can be very long, so the message quotes just its first 80 characters.
  return ok || fail(input.substr(0, 80), error);
}

int Session::requests(const Arguments& args) {
  std::string body;
  // The body is read once, ahead of the inputs, and then goes with each of them. If it cannot be
  // read, no input is decoded.
  if (!args.body.empty() && !bytesOf(args.body, body)) return kExitBadInput;
  bool allOk = true;
  for (const std::string& input : args.inputs) {
    if (input != "-") {
      // `&=` on bools does not short-circuit, so this input is decoded even after an earlier one
      // failed. An `allOk && ...` in its place would skip it.
      allOk &= requestOne(input, body);
      continue;
    }
    for (std::string line; std::getline(in_, line);) {
      // A line of blanks, tabs or a lone carriage return is passed over instead of being reported
      // as a bad request.
      if (line.find_first_not_of(" \t\r") != std::string::npos) allOk &= requestOne(line, body);
    }
  }
  return allOk ? 0 : kExitBadInput;
}

bool Session::responseOne(const std::string& input) {
  std::string bytes;
  // bytesOf has already reported the failure, and nothing is printed or counted for this input.
  if (!bytesOf(input, bytes)) return false;
  std::string text;
  std::string error;
  const bool ok = FrameInspector::describeResponse(bytes, text, error);
  out_ << (shown_++ > 0 ? "\n" : "") << text;
  return ok || fail(input.substr(0, 80), error);
}

int Session::responses(const Arguments& args) {
  bool allOk = true;
  for (const std::string& input : args.inputs) allOk &= responseOne(input);
  return allOk ? 0 : kExitBadInput;
}

// Only the raw format looks at `outPath`; the two text forms go to the output stream as one line.
bool Session::emitFrame(const std::string& frame, const Arguments& args) {
  if (args.format == "raw") {
    // No newline is added, since it would become part of the frame's bytes.
    if (args.outPath.empty()) return out_.write(frame.data(), frame.size()).good();
    // Binary mode keeps Windows from turning each 0x0A byte of the frame into two bytes.
    std::ofstream file(args.outPath, std::ios::binary);
    file.write(frame.data(), static_cast<std::streamsize>(frame.size()));
    // A file that did not open is caught here as well, as writing to it leaves the stream in a
    // failed state.
    return file.good() || fail(args.outPath, "cannot write the file");
  }
  // The prefixes are those the `response` command takes, so the printed line can be given back to
  // it as an input.
  out_ << (args.format == "b64" ? "b64:" + protocol::encodeBase64(frame)
                                : "hex:" + protocol::ByteSource::hex(frame))
       << "\n";
  return true;
}

int Session::buildResponse(const Arguments& args) {
  std::string header;
  std::string payload;
  std::optional<std::string> payloadBytes;
  if (!textOf(args.header, header) || !textOf(args.payload, payload)) return kExitBadInput;
  // emplace() makes the optional present before it is filled. An empty file therefore counts as a
  // payload given as zero bytes, which is different from no --payload-bytes at all.
  if (!args.payloadBytes.empty() && !bytesOf(args.payloadBytes, payloadBytes.emplace())) {
    return kExitBadInput;
  }
  std::string frame;
  std::string error;
  if (!FrameBuilder::buildResponse(header, payload, payloadBytes, frame, error)) {
    fail("", error);
    return kExitBadInput;
  }
  return emitFrame(frame, args) ? 0 : kExitBadInput;
}

int Session::buildRequest(const Arguments& args) {
  std::string header;
  std::string payload;
  if (!textOf(args.header, header) || !textOf(args.payload, payload)) return kExitBadInput;
  BuiltRequest request;
  std::string error;
  if (!FrameBuilder::buildRequest(header, payload, args.post, request, error)) {
    fail("", error);
    return kExitBadInput;
  }
  out_ << args.base << request.target << "\n";
  // The second line has the form that `request --body` reads. It appears for each --post, as a
  // bare "hex:" when the payload is empty.
  if (args.post) out_ << "hex:" << protocol::ByteSource::hex(request.body) << "\n";
  return 0;
}

// CLI11 keeps references to the fields of `args` and writes to them during parse, so `args` must
// still exist then.
void defineCommands(CLI::App& app, Arguments& args) {
  app.require_subcommand(1);
  CLI::App* request = app.add_subcommand("request", "Decode request URLs, targets or frames");
  request->add_option("inputs", args.inputs, "URL, /R/ target, frame text, or - for stdin lines")
      ->required();
  request->add_option("--body", args.body, "POST body (hex:, b64:, file:, a path, -)");
  CLI::App* response = app.add_subcommand("response", "Decode response bodies");
  response->add_option("inputs", args.inputs, "hex:, b64:, file:, a path, or - for stdin")
      ->required();
  CLI::App* buildResponse = app.add_subcommand("build-response", "Build a response frame");
  buildResponse->add_option("--header", args.header, "StrUpyResponseHeader text, or @file")
      ->required();
  // Kept in a variable so that --payload-bytes can exclude it; giving both is a usage error.
  CLI::Option* text = buildResponse->add_option("--payload", args.payload, "Payload text");
  buildResponse->add_option("--payload-bytes", args.payloadBytes, "Raw payload bytes")
      ->excludes(text);
  // The check matters to emitFrame, which treats every value other than "raw" and "b64" as hex.
  buildResponse->add_option("--format", args.format, "hex, b64 or raw")
      ->check(CLI::IsMember({"hex", "b64", "raw"}))
      ->capture_default_str();
  buildResponse->add_option("--out", args.outPath, "File for --format raw");
  CLI::App* buildRequest = app.add_subcommand("build-request", "Build a request target");
  buildRequest->add_option("--header", args.header, "StrUpyRequestHeader text, or @file")
      ->required();
  buildRequest->add_option("--payload", args.payload, "Payload text (type by header qstat)");
  buildRequest->add_flag("--post", args.post, "Send the payload as the POST body");
  buildRequest->add_option("--base", args.base, "Put before the target, e.g. http://host:port");
}

}  // namespace

int DecodeCommandLine::run(int argc, const char* const* argv, std::istream& in, std::ostream& out,
                           std::ostream& err) {
  CLI::App app{"strupdate-decode: read and build frames of the streaming-update protocol",
               "strupdate-decode"};
  app.footer(
      "Exit status: 0 when every input was good (and after --help), 1 when one was bad, 2 for "
      "bad usage.");
  tools::nameFailures(app);
  app.set_version_flag("--version", std::string("strupdate-decode ") + MRV_VERSION);
  Arguments args;
  defineCommands(app, args);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version also arrive as a ParseError. For these app.exit prints the text and
    // returns 0; every other case becomes 2.
    return app.exit(error, out, err) == 0 ? 0 : kExitUsage;
  }
  Session session(in, out, err);
  // front() needs a parsed subcommand, which require_subcommand(1) guarantees once parse has
  // returned. After the three tests below only build-request remains.
  const std::string command = app.get_subcommands().front()->get_name();
  if (command == "request") return session.requests(args);
  if (command == "response") return session.responses(args);
  if (command == "build-response") return session.buildResponse(args);
  return session.buildRequest(args);
}

}  // namespace mrv::decode

/*
 * Reads the command line into a ServerOptions. Each option is bound to its field by reference or
 * through a callback, with its check attached, so parsing fills the struct directly and a bad
 * value surfaces as a CLI11 parse error. parse() turns those errors, and the early exits for help
 * and version, into an exit code for the caller.
 */
#include "server/ServerCommandLine.h"

#include <CLI/CLI.hpp>

#include "protocol/CommandLineChecks.h"

namespace mrv::server {
namespace {

// The exit statuses promised here are those parse() produces; keep the two in step.
constexpr const char* kFooter =
    "Runs until SIGINT or SIGTERM. SIGHUP reopens the log file (for log rotation).\n"
    "Exit status: 0 after a clean stop (and after --help), 2 for a bad command line or when it\n"
    "cannot start (bad scenario, address in use).";

// The callback keeps a reference to `target`, which must outlive the parse. A bad duration is
// thrown as a ValidationError, so it ends in parse()'s catch like any other bad option.
void durationOption(CLI::App& app, const std::string& name, Millis& target,
                    const std::string& help) {
  app.add_option_function<std::string>(
         name,
         [name, &target](const std::string& text) {
           std::string error;
           if (!parseDuration(text, target, error)) throw CLI::ValidationError(name, error);
         },
         help)
      ->type_name("DURATION");
}

// Parses into a local first, so service.hold is assigned only when the option is given and valid;
// otherwise the default described in the help applies.
void holdOption(CLI::App& app, ServiceSettings& service) {
  app.add_option_function<std::string>(
         "--hold",
         [&service](const std::string& text) {
           Millis hold{0};
           std::string error;
           if (!parseDuration(text, hold, error)) throw CLI::ValidationError("--hold", error);
           service.hold = hold;
         },
         "Longest hold of a long-poll (default: the client's round_time less the margin)")
      ->type_name("DURATION");
}

// Follows the CLI11 validator convention: an empty result means the value is fine, any other text
// is the error. An empty prefix passes, and ReferenceServer then creates no admin interface.
std::string adminPrefixFault(const std::string& prefix) {
  if (prefix.empty()) return "";
  if (prefix.front() != '/' || prefix.back() == '/' || prefix.size() < 2) {
    return "the admin prefix is a path such as /admin: a leading '/', no trailing one";
  }
  // Refuses "/R" and anything below "/R/", but "/Rx" passes because it is a different path
  // segment.
  if (prefix == "/R" || prefix.compare(0, 3, "/R/") == 0) {
    return "the admin prefix must not hide the exchange path /R/";
  }
  return "";
}

// capture_default_str() shows the value `options` holds at this moment, so defaults must be in
// place before the call. The duration options name their default in the help text by hand; a
// changed default in ServerOptions has to be changed there too.
void addOptions(CLI::App& app, ServerOptions& options) {
  app.add_option("-l,--listen", options.addresses, "Address to listen on (repeat for several)")
      ->capture_default_str();
  app.add_option("-p,--port", options.port, "Port for every address; 0 picks a free one")
      ->check(tools::wholeNumberFrom(0, 65535))
      ->capture_default_str();
  app.add_option("-s,--scenario", options.scenarioPath, "Scenario file (docs/server.md)");
  app.add_option("-e,--line", options.scenarioLines, "Scenario line, read after the file");
  app.add_option("--pulse-folder", options.pulseFolders, "Folder whose files are pulses");
  durationOption(app, "--folder-poll", options.folderPoll,
                 "How often pulse folders are read again; 0: at start only (default 1s)");
  app.add_option("--log", options.logPath, "JSON log file; - is stdout")->capture_default_str();
  // An empty path is what makes ReferenceServer::start() open no log.
  app.add_flag_callback(
      "--no-log", [&options] { options.logPath.clear(); }, "Log nothing");
  holdOption(app, options.service);
  durationOption(app, "--hold-margin", options.service.holdMargin,
                 "Time left to the client's round_time when a hold ends (default 5s)");
  app.add_option("--round-time", options.service.roundTime,
                 "round_time announced in every response, seconds; 0: none")
      ->check(tools::wholeNumberFrom(0, INT32_MAX, "seconds"));
  // Starts at 2 because clients do not record stream ids below that.
  app.add_option("--pulse-stream", options.service.pulseStream, "Stream id of the pulses")
      ->check(tools::wholeNumberFrom(2, INT32_MAX))
      ->capture_default_str();
  app.add_option("--admin-prefix", options.frontEnd.adminPrefix,
                 "Path prefix of the admin interface; empty: none")
      ->check(CLI::Validator(adminPrefixFault, "PATH"))
      ->capture_default_str();
  app.add_option("--threads", options.frontEnd.threads,
                 "HTTP event threads per address; held requests hold none")
      ->check(tools::wholeNumberFrom(1, 100000))
      ->capture_default_str();
  // At least 1, in line with PulseStream, which keeps the newest pulse whatever the limits are.
  app.add_option("--keep-pulses", options.service.keep.count, "Published pulses kept, newest")
      ->check(tools::wholeNumberFrom(1, INT32_MAX))
      ->capture_default_str();
  app.add_option("--keep-pulse-bytes", options.service.keep.bytes,
                 "Bytes of published pulses kept (the newest pulse always)")
      ->check(tools::wholeNumberFrom(1, INT64_MAX, "bytes"))
      ->capture_default_str();
  durationOption(app, "--forget-after", options.service.forgetAfter,
                 "Clients not seen for so long are forgotten; 0: never (default 1h)");
  app.add_option("--keep-alive", options.frontEnd.keepAliveSeconds,
                 "Seconds an idle keep-alive connection stays open")
      ->check(tools::wholeNumberFrom(1, 3600, "seconds"))
      ->capture_default_str();
}

}  // namespace

// False means the caller should exit with exitCode, which is also the case after --help or
// --version. On success exitCode is left untouched.
bool ServerCommandLine::parse(int argc, const char* const* argv, ServerOptions& options,
                              int& exitCode) {
  CLI::App app{"strupdate-server: the reference update server of the streaming-update protocol",
               "strupdate-server"};
  app.footer(kFooter);
  tools::nameFailures(app);
  app.set_version_flag("--version", std::string("strupdate-server ") + MRV_VERSION);
  addOptions(app, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // app.exit() prints the help or the error message and returns CLI11's own code; every nonzero
    // one becomes 2.
    exitCode = app.exit(error) == 0 ? 0 : 2;
    return false;
  }
  // With no address from the options or the command line, the server listens on loopback only.
  if (options.addresses.empty()) options.addresses.push_back("127.0.0.1");
  return true;
}

}  // namespace mrv::server

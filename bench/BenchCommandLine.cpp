/*
 * Parses the command line into RunOptions or ProbeSettings and hands control to the driver, to one
 * probe or to the results check. The options are bound to local structs in main(), which the
 * parser fills in place, so the structs must exist until parsing is done. probeArguments() goes
 * the opposite way and turns ProbeSettings into words that the probe subcommand can parse. An
 * option added to addProbeOptions() therefore needs a matching entry there, or its value is not
 * passed on.
 */
#include "BenchCommandLine.h"

#include <CLI/CLI.hpp>

#include "BenchDriver.h"
#include "BenchPaths.h"
#include "ProbeCatalog.h"
#include "ResultsCheck.h"
#include "RunOptions.h"

namespace mrv::bench {
namespace {

// The options are bound by reference: one that is not on the line leaves its field at the value
// RunOptions already had.
void addPathOptions(CLI::App& run, RunOptions& options) {
  run.add_option("--server", options.serverPath, "strupdate-server (default: beside mrv-bench)");
  run.add_option("--bench-server", options.benchServerPath,
                 "mrv-bench-server (default: beside mrv-bench)");
  run.add_option("--library", options.libraryPath, "libmrvstrupdate.so (default: ../lib)");
  run.add_option("--engine", options.enginePath, "libmrvEngLdr.so (default: ../lib)");
  run.add_option("--asan-bench", options.asanBench,
                 "mrv-bench of an AddressSanitizer build, for the leak check (default: none)");
  run.add_option("--json", options.jsonPath, "Where the results go")->capture_default_str();
  run.add_option("--work", options.workFolder, "Folder for the probes' files (default: new)");
  run.add_option("--disk-work", options.diskFolder,
                 "Folder on disk for the pulse-rate probes (default: new, in bench-work)");
}

void addSizeOptions(CLI::App& run, RunOptions& options) {
  // capture_default_str() takes the field's value at this moment for the help text. As the presets
  // are applied earlier, the help of a line with --quick shows the quick sizes.
  run.add_option("--first-mark", options.firstMark, "Exchanges before the measured window")
      ->capture_default_str();
  run.add_option("--last-mark", options.lastMark, "Exchanges at the window's end")
      ->capture_default_str();
  // CLI::Range includes both ends, and a value outside it fails the parse, so neither 0 nor 101
  // rounds reaches the driver.
  run.add_option("--rounds", options.rounds, "Rounds of every paired measurement")
      ->check(CLI::Range(1, 100))
      ->capture_default_str();
  run.add_option("--samples", options.samples, "Pulse deliveries, stops and connects a round")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  run.add_option("--start-samples", options.startSamples, "Start-ups a round")
      ->check(CLI::Range(1, 100))
      ->capture_default_str();
  run.add_option("--idle-seconds", options.idleSeconds, "Length of the idle long-poll")
      ->check(CLI::Range(1, 280))
      ->capture_default_str();
  run.add_option("--pulse-window-ms", options.pulseWindowMs, "Pulse-rate window")
      ->check(CLI::Range(100, 600000))
      ->capture_default_str();
  run.add_option("--pulse-bytes", options.pulseBytes, "Size of one pulse")
      ->check(CLI::Range(1, 200000))
      ->capture_default_str();
  // One word can hold several sizes: "20,100" gives two fleets. Sizes on the line replace the
  // default list and are not added to it.
  run.add_option("--fleet", options.fleetSizes, "Fleet sizes for the server probes (0: none)")
      ->delimiter(',')
      ->capture_default_str();
  run.add_option("--fan-outs", options.fanOuts, "Fan-outs a fleet")
      ->check(CLI::Range(1, 20))
      ->capture_default_str();
  // This is a share and not a percentage: going by the help text, 0.2 with a median of 50 allows a
  // difference of 10.
  run.add_option("--max-spread", options.maxSpread,
                 "Rounds that differ by more than this share of their median give no verdict")
      ->check(CLI::Range(0.0, 10.0))
      ->capture_default_str();
  run.add_option("--leak-exchanges", options.leakExchanges, "Exchanges of the leak check")
      ->capture_default_str();
  // Each name in the list is checked, so a misspelt section fails the parse instead of being left
  // out of the run unnoticed.
  run.add_option("--only", options.only, "Sections to run (default: all)")
      ->delimiter(',')
      ->check(CLI::IsMember({"exchanges", "pulses", "hosts", "latency", "fleet", "leak"}));
}

// --quick and --long change the defaults only: applied before the line is parsed, so a size
// given on the line wins wherever it stands.
void applyPresets(int argc, char** argv, RunOptions& options) {
  // The raw words are scanned in order, so with both flags the later one decides the fields they
  // share. "--quick --long" ends with 10 rounds but keeps the last mark of 400, because --long
  // does not touch the marks, the fleet sizes or the leak exchanges.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--quick") {
      // Preset values are assigned directly and do not pass the range checks in addSizeOptions(),
      // so a changed number has to be kept within those limits by hand.
      options.firstMark = 20;
      options.lastMark = 400;
      options.rounds = 2;
      options.samples = 3;
      options.startSamples = 1;
      options.idleSeconds = 2;
      options.pulseWindowMs = 300;
      options.fleetSizes = {20};
      options.fanOuts = 1;
      options.leakExchanges = 200;
    } else if (word == "--long") {
      options.rounds = 10;
      options.samples = 50;
      options.startSamples = 10;
      options.idleSeconds = 120;
      options.pulseWindowMs = 5000;
      options.fanOuts = 5;
    }
  }
}

void addProbeOptions(CLI::App& probe, ProbeSettings& settings) {
  // The name has no dashes, so it is a positional argument. It is checked against the catalog's
  // own list, which makes an unknown probe fail here, before runProbe() is called.
  probe.add_option("name", settings.name, "Probe")
      ->required()
      ->check(CLI::IsMember(ProbeCatalog::names()));
  probe.add_option("--port", settings.port, "The server's port")->required();
  probe.add_option("--control-port", settings.controlPort, "mrv-bench-server's control port");
  probe.add_option("--library", settings.libraryPath, "libmrvstrupdate.so");
  probe.add_option("--engine", settings.enginePath, "libmrvEngLdr.so");
  probe.add_option("--work", settings.workFolder, "Folder for the probe's files")->required();
  probe.add_option("--request-file", settings.requestFile, "The recorded request");
  probe.add_option("--first-mark", settings.firstMark, "First sampled exchange");
  probe.add_option("--last-mark", settings.lastMark, "Last sampled exchange");
  probe.add_option("--samples", settings.samples, "Measurements");
  probe.add_option("--window-ms", settings.windowMs, "Pulse-rate window");
  probe.add_option("--pulse-bytes", settings.pulseBytes, "Size of one pulse");
  probe.add_flag("--linger", settings.linger, "Go on until standard input ends");
  probe.add_option("--fleet-size", settings.fleetSize, "Clients of the fleet");
  probe.add_option("--server-pid", settings.serverPid, "The server process, for its figures");
}

}  // namespace

int BenchCommandLine::main(int argc, char** argv) {
  CLI::App app{"mrv-bench: the streaming-update library against libcurl and bare peers"};
  // Exactly one subcommand must be given. The end of main() relies on this: when neither probe nor
  // check was parsed, it must be run.
  app.require_subcommand(1);
  RunOptions options;
  // This has to come before addSizeOptions() and the parse: the first reads the defaults for the
  // help text, and the second overwrites them with what the line says.
  applyPresets(argc, argv, options);
  CLI::App* run = app.add_subcommand("run", "Run every measurement, print the table");
  addPathOptions(*run, options);
  addSizeOptions(*run, options);
  // The two flags are bound to no variable, since applyPresets() has already acted on them. They
  // are registered so that the parser accepts the words and lists them in the help.
  run->add_flag("--quick", "A tiny run that only shows every row can be measured");
  run->add_flag("--long", "More rounds, samples and longer windows");
  ProbeSettings settings;
  CLI::App* probe = app.add_subcommand("probe", "One measurement (used by run)");
  addProbeOptions(*probe, settings);
  std::string results;
  CLI::App* check = app.add_subcommand("check", "Exit 0 when a results file has every row");
  check->add_option("results", results, "The JSON file of a run")->required();
  // On a parse error or a request for help this macro prints the text and returns from main() with
  // CLI11's exit code, so the code below sees only a line that passed every check.
  CLI11_PARSE(app, argc, argv);
  if (probe->parsed()) {
    // The library and engine paths are completed here for the probe branch alone; RunOptions goes
    // to the driver as parsed.
    settings.libraryPath = BenchPaths::orBeside(settings.libraryPath, "../lib/libmrvstrupdate.so");
    settings.enginePath = BenchPaths::orBeside(settings.enginePath, "../lib/libmrvEngLdr.so");
    return ProbeCatalog::runProbe(settings);
  }
  if (check->parsed()) return ResultsCheck::run(results);
  return BenchDriver(options).run();
}

std::vector<std::string> BenchCommandLine::probeArguments(const std::string& program,
                                                          const ProbeSettings& settings) {
  // The name, the port and the work folder are required by the probe subcommand, so they are
  // written unconditionally, even when empty.
  std::vector<std::string> arguments = {program,
                                        "probe",
                                        settings.name,
                                        "--port",
                                        std::to_string(settings.port),
                                        "--work",
                                        settings.workFolder};
  // An empty value drops the option's name as well, so the probe process keeps its own default.
  // The numbers are never empty as text and are always passed: a control port of 0 becomes
  // "--control-port" "0".
  const auto add = [&](const char* name, const std::string& value) {
    if (!value.empty()) arguments.insert(arguments.end(), {name, value});
  };
  add("--control-port", std::to_string(settings.controlPort));
  add("--library", settings.libraryPath);
  add("--engine", settings.enginePath);
  add("--request-file", settings.requestFile);
  add("--first-mark", std::to_string(settings.firstMark));
  add("--last-mark", std::to_string(settings.lastMark));
  add("--samples", std::to_string(settings.samples));
  add("--window-ms", std::to_string(settings.windowMs));
  add("--pulse-bytes", std::to_string(settings.pulseBytes));
  add("--fleet-size", std::to_string(settings.fleetSize));
  add("--server-pid", std::to_string(settings.serverPid));
  // The flag takes no value, so its presence alone means true and false is passed on by leaving it
  // out.
  if (settings.linger) arguments.push_back("--linger");
  return arguments;
}

}  // namespace mrv::bench

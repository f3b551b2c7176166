#include "BenchCommandLine.h"

#include <CLI/CLI.hpp>

#include "BenchDriver.h"
#include "BenchPaths.h"
#include "ProbeCatalog.h"
#include "RunOptions.h"

namespace mrv::bench {
namespace {

void addRunOptions(CLI::App& run, RunOptions& options) {
  run.add_option("--server", options.serverPath, "strupdate-server (default: beside mrv-bench)");
  run.add_option("--library", options.libraryPath, "libmrvstrupdate.so (default: ../lib)");
  run.add_option("--engine", options.enginePath, "libmrvEngLdr.so (default: ../lib)");
  run.add_option("--asan-bench", options.asanBench,
                 "mrv-bench of an AddressSanitizer build, for the leak check (default: none)");
  run.add_option("--json", options.jsonPath, "Where the results go")->capture_default_str();
  run.add_option("--work", options.workFolder, "Folder for the probes' files (default: new)");
  run.add_option("--first-mark", options.firstMark, "Exchanges before the measured window")
      ->capture_default_str();
  run.add_option("--last-mark", options.lastMark, "Exchanges at the window's end")
      ->capture_default_str();
  run.add_option("--rounds", options.rounds, "Library and baseline exchange runs each")
      ->check(CLI::Range(1, 100))
      ->capture_default_str();
  // The stop probe leaves one request held at the server per sample; it has 256 threads.
  run.add_option("--samples", options.samples, "Measurements of each latency")
      ->check(CLI::Range(1, 200))
      ->capture_default_str();
  run.add_option("--idle-seconds", options.idleSeconds, "Length of the idle long-poll")
      ->check(CLI::Range(1, 280))
      ->capture_default_str();
  run.add_option("--leak-exchanges", options.leakExchanges, "Exchanges of the leak check")
      ->capture_default_str();
}

void addProbeOptions(CLI::App& probe, ProbeSettings& settings) {
  probe.add_option("name", settings.name, "Probe")
      ->required()
      ->check(CLI::IsMember(ProbeCatalog::names()));
  probe.add_option("--port", settings.port, "The reference server's port")->required();
  probe.add_option("--library", settings.libraryPath, "libmrvstrupdate.so");
  probe.add_option("--engine", settings.enginePath, "libmrvEngLdr.so");
  probe.add_option("--work", settings.workFolder, "Folder for the probe's files")->required();
  probe.add_option("--request-file", settings.requestFile, "The recorded request");
  probe.add_option("--first-mark", settings.firstMark, "First sampled exchange");
  probe.add_option("--last-mark", settings.lastMark, "Last sampled exchange");
  probe.add_option("--samples", settings.samples, "Measurements");
  probe.add_option("--idle-seconds", settings.idleSeconds, "Idle window");
}

}  // namespace

int BenchCommandLine::main(int argc, char** argv) {
  CLI::App app{"mrv-bench: the streaming-update library against a libcurl baseline"};
  app.require_subcommand(1);
  RunOptions options;
  CLI::App* run = app.add_subcommand("run", "Run every measurement, print the table");
  addRunOptions(*run, options);
  ProbeSettings settings;
  CLI::App* probe = app.add_subcommand("probe", "One measurement (used by run)");
  addProbeOptions(*probe, settings);
  CLI11_PARSE(app, argc, argv);
  if (probe->parsed()) {
    settings.libraryPath = BenchPaths::orBeside(settings.libraryPath, "../lib/libmrvstrupdate.so");
    settings.enginePath = BenchPaths::orBeside(settings.enginePath, "../lib/libmrvEngLdr.so");
    return ProbeCatalog::runProbe(settings);
  }
  return BenchDriver(options).run();
}

std::vector<std::string> BenchCommandLine::probeArguments(const std::string& program,
                                                          const ProbeSettings& settings) {
  std::vector<std::string> arguments = {program,
                                        "probe",
                                        settings.name,
                                        "--port",
                                        std::to_string(settings.port),
                                        "--work",
                                        settings.workFolder};
  const auto add = [&](const char* name, const std::string& value) {
    if (!value.empty()) arguments.insert(arguments.end(), {name, value});
  };
  add("--library", settings.libraryPath);
  add("--engine", settings.enginePath);
  add("--request-file", settings.requestFile);
  add("--first-mark", std::to_string(settings.firstMark));
  add("--last-mark", std::to_string(settings.lastMark));
  add("--samples", std::to_string(settings.samples));
  add("--idle-seconds", std::to_string(settings.idleSeconds));
  return arguments;
}

}  // namespace mrv::bench

/*
 * Runs the leak probe in a separate sanitizer executable and turns what it wrote on standard error
 * into one row of leaked bytes. run() starts the server, then the probe, and collects its outcome;
 * report() decides between a measured leak, a failure and a pass. Without that executable the
 * section only leaves a note.
 */
#include "LeakSection.h"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "ServerProcess.h"

namespace mrv::bench {

void LeakSection::run() {
  if (context_.options.asanBench.empty()) {
    context_.report.addNote("no leak check: no --asan-bench given");
    return;
  }
  ServerProcess server;
  std::string error;
  if (!server.start(context_.options.serverPath, {"--hold", "0"}, context_.errorFile("server-leak"),
                    error)) {
    context_.report.addFailure("leak", error);
    return;
  }
  ProbeSettings settings = context_.settingsFor("leak", server.port(), 0);
  settings.libraryPath.clear();  // the sanitizer build's own, beside its mrv-bench
  settings.enginePath.clear();
  settings.lastMark = context_.options.leakExchanges;
  std::cerr << "mrv-bench: probe leak\n";
  const std::unique_ptr<ProbeProcess> probe = context_.runner.start(
      context_.options.asanBench, settings, {"ASAN_OPTIONS=detect_leaks=1"}, error);
  ProbeOutcome outcome;
  if (probe) {
    probe->collect(outcome, ProbeRunner::kProbeLimit);
    // The result is ignored on purpose: LeakSanitizer makes a leaking process exit with a nonzero
    // code, which is a measurement here and not a failure. report() tells the two apart by the
    // error text.
    probe->finish(outcome, error);
  }
  // Stopped before `probe` is checked, so the server also ends when the probe did not start.
  server.stop();
  if (!probe) {
    context_.report.addFailure("leak", error);
    return;
  }
  report(outcome);
}

void LeakSection::report(const ProbeOutcome& outcome) {
  const std::string& text = outcome.errorText;
  const size_t summary = text.find("SUMMARY: AddressSanitizer: ");
  double leaked = 0;
  // The summary is looked at before the exit code. "SUMMARY: AddressSanitizer: " has 27
  // characters, so strtod starts at the number: "SUMMARY: AddressSanitizer: 48 byte(s) leaked in 2
  // allocation(s)." gives 48. A summary of another error, without "leaked", falls through to the
  // exit code.
  if (summary != std::string::npos && text.find("leaked", summary) != std::string::npos) {
    leaked = std::strtod(text.c_str() + summary + 27, nullptr);
  } else if (outcome.exitCode != 0) {
    context_.report.addFailure("leak", "the sanitizer probe exited with " +
                                           std::to_string(outcome.exitCode) + ": " +
                                           text.substr(0, 2000));
    return;
  }
  context_.report.addDetails("leak", outcome.values);
  MetricRow row = RowJudge::single(
      "leaked_bytes",
      "leaked under LeakSanitizer, " +
          std::to_string(static_cast<int64_t>(outcome.values.number("exchanges"))) + " exchanges",
      "bytes", {leaked});
  // A single leaked byte fails the row; there is no tolerance.
  row.target = "0";
  row.verdict = leaked == 0 ? Verdict::kPass : Verdict::kFail;
  context_.report.add(row);
}

}  // namespace mrv::bench

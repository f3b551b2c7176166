/*
 * Starts probe processes and brings back their values, exit code and error text. The order for one
 * process is start(), collect(), finish(): collect() reads the values up to the end line, and
 * finish() closes the input, which releases a lingering probe, before waiting for the exit.
 * ProbeRunner::run() does all three, while callers of ProbeRunner::start() do the last two
 * themselves.
 */
#include "ProbeRunner.h"

#include "BenchCommandLine.h"
#include "BenchPaths.h"
#include "ProbeOutput.h"

namespace mrv::bench {

bool ProbeProcess::start(const std::string& program, const ProbeSettings& settings,
                         const std::vector<std::string>& environment, int serial,
                         std::string& error) {
  name_ = settings.name;
  // The serial number keeps repeated runs of one probe apart: the third process started gets a
  // file such as "stop-3.stderr".
  errorFile_ = settings.workFolder + "/" + settings.name + "-" + std::to_string(serial) + ".stderr";
  ChildSetup setup;
  setup.arguments = BenchCommandLine::probeArguments(program, settings);
  setup.environment = environment;
  setup.captureOutput = true;
  setup.feedInput = true;
  setup.errorFile = errorFile_;
  return child_.start(setup, error);
}

bool ProbeProcess::collect(ProbeOutcome& outcome, std::chrono::milliseconds timeout) {
  std::string text;
  std::string line;
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The deadline is fixed once and each line gets what remains of it: with a timeout of 60 s, a
  // first line after 20 s leaves 40 s for the rest.
  while (child_.readLine(line, std::chrono::duration_cast<std::chrono::milliseconds>(
                                   end - std::chrono::steady_clock::now()))) {
    if (line == ProbeOutput::kEndLine) {
      outcome.values = ProbeValues::parse(text);
      return true;
    }
    text += line + "\n";
  }
  // Without an end line the values read so far are still handed over, but the result is false.
  outcome.values = ProbeValues::parse(text);
  return false;
}

bool ProbeProcess::finish(ProbeOutcome& outcome, std::string& error) {
  child_.closeInput();
  outcome.exitCode = child_.wait();
  // Read after the wait, so that text written during exit, such as a sanitizer's report, is
  // included.
  outcome.errorText = BenchPaths::fileText(errorFile_);
  if (outcome.exitCode == 0) return true;
  error = "probe " + name_ + " exited with " + std::to_string(outcome.exitCode) + ": " +
          outcome.errorText.substr(0, 2000);
  return false;
}

std::unique_ptr<ProbeProcess> ProbeRunner::start(const std::string& program,
                                                 const ProbeSettings& settings,
                                                 const std::vector<std::string>& environment,
                                                 std::string& error) {
  auto process = std::make_unique<ProbeProcess>();
  if (!process->start(program, settings, environment, ++started_, error)) return nullptr;
  return process;
}

bool ProbeRunner::run(const std::string& program, const ProbeSettings& settings,
                      const std::vector<std::string>& environment, ProbeOutcome& outcome,
                      std::string& error) {
  const std::unique_ptr<ProbeProcess> process = start(program, settings, environment, error);
  if (!process) return false;
  const bool collected = process->collect(outcome, kProbeLimit);
  // Called even when collect() failed, so the child is waited for and its own error text can
  // explain the missing values.
  const bool finished = process->finish(outcome, error);
  if (finished && !collected) error = "probe " + settings.name + " printed no values";
  return collected && finished;
}

}  // namespace mrv::bench

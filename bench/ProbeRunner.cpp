#include "ProbeRunner.h"

#include "BenchCommandLine.h"
#include "BenchPaths.h"
#include "ChildProcess.h"

namespace mrv::bench {

bool ProbeRunner::run(const std::string& program, const ProbeSettings& settings,
                      const std::vector<std::string>& environment, ProbeOutcome& outcome,
                      std::string& error) {
  ChildSetup setup;
  setup.arguments = BenchCommandLine::probeArguments(program, settings);
  setup.environment = environment;
  setup.captureOutput = true;
  setup.errorFile =
      settings.workFolder + "/" + settings.name + "-" + std::to_string(++started_) + ".stderr";
  ChildProcess child;
  if (!child.start(setup, error)) return false;
  outcome.values = ProbeValues::parse(child.readOutput());
  outcome.exitCode = child.wait();
  outcome.errorText = BenchPaths::fileText(setup.errorFile);
  if (outcome.exitCode == 0) return true;
  error = "probe " + settings.name + " exited with " + std::to_string(outcome.exitCode) + ": " +
          outcome.errorText.substr(0, 2000);
  return false;
}

}  // namespace mrv::bench

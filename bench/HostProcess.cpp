/*
 * Runs a host program and talks to it in lines: one command out, one answer back. start must
 * succeed first, since it consumes the lines before "ready"; after that, each answer read belongs
 * to the command just sent.
 */
#include "HostProcess.h"

#include "BenchPaths.h"
#include "ProcessUsage.h"
#include "ServerControl.h"

namespace mrv::bench {

bool HostProcess::start(const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, const std::string& errorFile,
                        std::string& error) {
  ChildSetup setup;
  setup.arguments = arguments;
  setup.environment = environment;
  setup.captureOutput = true;
  setup.feedInput = true;
  setup.errorFile = errorFile;
  if (!child_.start(setup, error)) return false;
  std::string line;
  // The time limit applies to each line. A line "load_ns 123" is stored as 123 under "load_ns",
  // and one without a space is skipped.
  while (child_.readLine(line, kAnswerLimit)) {
    if (line == "ready") return true;
    const size_t space = line.find(' ');
    if (space != std::string::npos)
      values_[line.substr(0, space)] = std::stoll(line.substr(space + 1));
  }
  error = arguments[0] + " did not start: " + BenchPaths::fileText(errorFile).substr(0, 2000);
  return false;
}

int64_t HostProcess::value(const std::string& name) const {
  const auto found = values_.find(name);
  return found == values_.end() ? -1 : found->second;
}

bool HostProcess::ask(const std::string& command, std::string& answer) {
  return child_.writeInput(command + "\n") && child_.readLine(answer, kAnswerLimit);
}

bool HostProcess::sample(HostSample& sample) {
  std::string line;
  if (!ask("sample", line)) return false;
  // Stamped once the answer is in, so rates between two samples use this process's clock.
  sample.wallNs = ProcessUsage::monotonicNs();
  sample.cpuNs = ServerControl::field(line, "cpu_ns");
  sample.voluntarySwitches = ServerControl::field(line, "voluntary");
  sample.involuntarySwitches = ServerControl::field(line, "involuntary");
  // A negative CPU time marks an answer without a usable figure.
  return sample.cpuNs >= 0;
}

bool HostProcess::memory(HostMemory& memory) {
  std::string line;
  if (!ask("memory", line)) return false;
  memory.residentKiB = ServerControl::field(line, "rss_kib");
  memory.proportionalKiB = ServerControl::field(line, "pss_kib");
  memory.threads = ServerControl::field(line, "threads");
  return memory.residentKiB >= 0;
}

// The host ends when its input closes, so closing must come before the wait. The values read at
// the start stay available afterwards.
int HostProcess::finish() {
  child_.closeInput();
  return child_.wait();
}

}  // namespace mrv::bench

/*
 * Turns the run's options into what the sections work with: file names in the work folder, server
 * setups, probe settings and numbered folders. A failure goes into the shared report and comes
 * back as false or an empty string. The servers read their frames from files, so writeFrames() has
 * to succeed before startServer() is given a frame name. Two counters keep log and folder names
 * apart within a run.
 */
#include "BenchContext.h"

#include <stdlib.h>

#include <iostream>
#include <memory>

#include "ResponseFrames.h"

namespace mrv::bench {

std::string BenchContext::frameFile(const std::string& name) const {
  return options.workFolder + "/" + name + ".frame";
}

bool BenchContext::writeFrames() {
  // The same pulseBytes goes to the probes through settingsFor(), so the frame on disk and the
  // size the probes are told come from one option.
  const std::string update = ResponseFrames::update(static_cast<size_t>(options.pulseBytes));
  if (ResponseFrames::write(frameFile("none"), ResponseFrames::none()) &&
      ResponseFrames::write(frameFile("update"), update)) {
    return true;
  }
  report.addFailure("frames", "cannot write the response frames in " + options.workFolder);
  return false;
}

std::string BenchContext::errorFile(const std::string& tag) const {
  return options.workFolder + "/" + tag + ".stderr";
}

bool BenchContext::startServer(FastServerProcess& server, const std::string& tag, bool hold,
                               const std::string& frame, const std::string& pulseFrame) {
  FastServerSetup setup;
  setup.program = options.benchServerPath;
  setup.hold = hold;
  // An empty name stays an empty path; frameFile() would turn it into a file called ".frame" in
  // the work folder.
  setup.frameFile = frame.empty() ? std::string() : frameFile(frame);
  setup.pulseFile = pulseFrame.empty() ? std::string() : frameFile(pulseFrame);
  // The counter is shared by all tags and goes up even when the start fails, so a second server
  // tagged "x" logs to server-x-2.stderr and leaves the first log intact.
  setup.errorFile = errorFile("server-" + tag + "-" + std::to_string(++servers_));
  std::string error;
  if (server.start(setup, error)) return true;
  report.addFailure(tag, error);
  return false;
}

ProbeSettings BenchContext::settingsFor(const std::string& probe, int port, int controlPort) const {
  ProbeSettings settings;
  settings.name = probe;
  settings.port = port;
  settings.controlPort = controlPort;
  settings.libraryPath = options.libraryPath;
  settings.enginePath = options.enginePath;
  settings.workFolder = options.workFolder;
  settings.requestFile = requestFile();
  settings.firstMark = options.firstMark;
  settings.lastMark = options.lastMark;
  settings.samples = options.samples;
  settings.windowMs = options.pulseWindowMs;
  settings.pulseBytes = options.pulseBytes;
  return settings;
}

std::string BenchContext::freshFolder(const std::string& parent, const std::string& tag) {
  std::string pattern = parent + "/" + tag + "-" + std::to_string(++folders_) + "-XXXXXX";
  // mkdtemp replaces the six X in place, so on success pattern holds the real folder name.
  if (mkdtemp(pattern.data()) != nullptr) return pattern;
  report.addFailure(tag, "cannot make a folder below " + parent);
  return std::string();
}

bool BenchContext::runTogether(const std::vector<ProbeSettings>& settings,
                               std::vector<ProbeOutcome>& outcomes,
                               const std::vector<std::string>& environment) {
  std::vector<std::unique_ptr<ProbeProcess>> processes;
  outcomes.assign(settings.size(), ProbeOutcome());
  bool ok = true;
  std::string error;
  for (const ProbeSettings& one : settings) {
    std::cerr << "mrv-bench: probe " << one.name << "\n";
    // A probe that did not start keeps a null place in the list, so index i means the same probe
    // in settings, processes and outcomes. The remaining probes are still started.
    processes.push_back(runner.start(self, one, environment, error));
    if (!processes.back()) report.addFailure(one.name, error);
    ok = ok && processes.back() != nullptr;
  }
  std::vector<bool> collected(processes.size(), false);
  for (size_t i = 0; i < processes.size(); ++i) {
    // The first finish() waits until each started probe has had its collect(). A null entry stops
    // at the && and stays uncollected.
    collected[i] = processes[i] && processes[i]->collect(outcomes[i], ProbeRunner::kProbeLimit);
  }
  for (size_t i = 0; i < processes.size(); ++i) {
    if (!processes[i]) continue;
    // A finish() error takes the place of the missing-values message, so one probe does not get
    // both.
    if (!processes[i]->finish(outcomes[i], error)) {
      report.addFailure(settings[i].name, error);
    } else if (!collected[i]) {
      report.addFailure(settings[i].name, "the probe printed no values");
    }
    ok = ok && collected[i] && outcomes[i].exitCode == 0;
  }
  return ok;
}

}  // namespace mrv::bench

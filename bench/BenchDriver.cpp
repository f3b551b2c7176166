/*
 * Runs the whole benchmark: prepare() settles paths and folders, a BenchContext built on them is
 * handed to each chosen section, and finish() prints, saves and cleans up. Sections give their
 * results to the one report_ through the context, and the exit code is worked out from that report
 * alone. The request has to be captured before the sections that replay it. A failed prepare()
 * ends the run before there is a report to print.
 */
#include "BenchDriver.h"

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "BenchContext.h"
#include "BenchPaths.h"
#include "ExchangeSection.h"
#include "FleetSection.h"
#include "HostSection.h"
#include "LatencySection.h"
#include "LeakSection.h"
#include "PulseSection.h"

namespace mrv::bench {
namespace {

// Where the work folder may go, the first that works first: a memory file system, so the
// disk's latency is not in the figures that are not about the disk.
std::vector<std::string> workParents() {
  const char* temporary = getenv("TMPDIR");
  return {"/dev/shm", temporary ? temporary : "/tmp"};
}

std::string loadAverage() {
  std::string text = BenchPaths::fileText("/proc/loadavg");
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

}  // namespace

int BenchDriver::run() {
  // A probe that ended early must not end the bench when its input is written to.
  signal(SIGPIPE, SIG_IGN);
  std::string error;
  if (!prepare(error)) {
    std::cerr << "mrv-bench: " << error << "\n";
    return 2;
  }
  report_.addNote("load average at the start: " + loadAverage() + " (" +
                  std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " processors)");
  // The context holds references to options_ and report_, so what the sections add shows up in
  // finish().
  BenchContext context(options_, report_, BenchPaths::self());
  if (!context.writeFrames()) return finish();
  // Every section but the fleet's replays the library's recorded request.
  ExchangeSection exchanges(context);
  const bool needsRequest = options_.runs("exchanges") || options_.runs("pulses") ||
                            options_.runs("hosts") || options_.runs("latency");
  // The capture runs only when a chosen section needs it. If it fails, those four sections are
  // skipped, while fleet and leak still run.
  const bool recorded = needsRequest && exchanges.capture();
  if (recorded && options_.runs("exchanges")) exchanges.run();
  if (recorded && options_.runs("pulses")) PulseSection(context).run();
  if (recorded && options_.runs("hosts")) HostSection(context).run();
  if (recorded && options_.runs("latency")) LatencySection(context).run();
  if (options_.runs("fleet")) FleetSection(context).run();
  if (options_.runs("leak")) LeakSection(context).run();
  report_.addNote("load average at the end: " + loadAverage());
  return finish();
}

bool BenchDriver::prepare(std::string& error) {
  // Only paths left empty are filled in; a path given in the options is kept as it is.
  options_.serverPath = BenchPaths::orBeside(options_.serverPath, "strupdate-server");
  options_.benchServerPath = BenchPaths::orBeside(options_.benchServerPath, "mrv-bench-server");
  options_.libraryHostPath = BenchPaths::orBeside(options_.libraryHostPath, "mrv-bench-libhost");
  options_.curlHostPath = BenchPaths::orBeside(options_.curlHostPath, "mrv-bench-curlhost");
  options_.libraryPath = BenchPaths::orBeside(options_.libraryPath, "../lib/libmrvstrupdate.so");
  options_.enginePath = BenchPaths::orBeside(options_.enginePath, "../lib/libmrvEngLdr.so");
  return makeWorkFolder(error) && makeDiskFolder(error);
}

bool BenchDriver::makeWorkFolder(std::string& error) {
  // A folder named in the options is used but not marked as owned, so finish() leaves it and its
  // files in place.
  if (!options_.workFolder.empty()) {
    std::filesystem::create_directories(options_.workFolder);
    return true;
  }
  for (const std::string& parent : workParents()) {
    std::string pattern = parent + "/mrv-bench-XXXXXX";
    // A parent that is missing or not writable is passed over, and the next one is tried.
    if (mkdtemp(pattern.data()) == nullptr) continue;
    options_.workFolder = pattern;
    ownWorkFolder_ = true;
    return true;
  }
  error = "cannot make a work folder";
  return false;
}

bool BenchDriver::makeDiskFolder(std::string& error) {
  if (!options_.diskFolder.empty()) {
    std::filesystem::create_directories(options_.diskFolder);
    return true;
  }
  // The disk folder goes next to the executable's folder, not below workParents(), whose first
  // choice is held in memory.
  const std::string parent = BenchPaths::beside("../bench-work");
  std::error_code failed;
  // With the error_code argument this call reports failure instead of throwing; the result is
  // checked before mkdtemp.
  std::filesystem::create_directories(parent, failed);
  std::string pattern = parent + "/disk-XXXXXX";
  if (failed || mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a folder in " + parent;
    return false;
  }
  options_.diskFolder = pattern;
  ownDiskFolder_ = true;
  return true;
}

// Prints and saves the report, removes the owned folders, then picks the exit code by rank: an
// incomplete report beats a failure, and a failure beats an undecided row. A complete report with
// 10 passes, 1 failure and 2 undecided rows therefore returns 1, not 3.
int BenchDriver::finish() {
  const int passed = report_.count(Verdict::kPass);
  const int failed = report_.count(Verdict::kFail);
  const int undecided = report_.count(Verdict::kUndecided);
  std::cout << report_.table();
  std::cout << "\nverdicts: " << passed << " pass, " << failed << " fail, " << undecided
            << " without a verdict (rounds disagree)"
            << (report_.complete() ? "" : "; something could not be measured") << "\n";
  std::ofstream(options_.jsonPath) << report_.json(options_);
  std::cout << "results written to " << options_.jsonPath << "\n" << std::flush;
  if (ownWorkFolder_) std::filesystem::remove_all(options_.workFolder);
  if (ownDiskFolder_) std::filesystem::remove_all(options_.diskFolder);
  if (!report_.complete()) return 2;
  if (failed > 0) return 1;
  return undecided > 0 ? 3 : 0;
}

}  // namespace mrv::bench

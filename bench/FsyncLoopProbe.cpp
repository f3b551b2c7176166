/*
 * Measures how fast plain files can be written and synced one after another. run makes a folder of
 * its own, writes some unmeasured files, then calls writeOne until the window is over, and takes
 * clock and sync counts on both sides of that loop.
 */
#include "FsyncLoopProbe.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "ProcessUsage.h"
#include "SyncCounters.h"

namespace mrv::bench {
namespace {

constexpr uint64_t kWarmPulses = 10;

}  // namespace

bool FsyncLoopProbe::writeOne(const std::string& folder, uint64_t number,
                              const std::string& bytes) {
  const std::string path = folder + "/" + std::to_string(number) + ".pulse";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A short write counts as a failure, and fsync is tried only after a full one.
  const bool written =
      write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && fsync(fd) == 0;
  // close comes first in the condition so that the descriptor is released even when writing
  // failed.
  return close(fd) == 0 && written;
}

bool FsyncLoopProbe::run(const ProbeSettings& settings, ProbeValues& values, std::string& error) {
  std::string folder = settings.workFolder + "/fsync-loop-XXXXXX";
  // mkdtemp replaces the X's in place, so `folder` holds the real name afterwards.
  if (mkdtemp(folder.data()) == nullptr) {
    error = "cannot make a folder below " + settings.workFolder;
    return false;
  }
  const std::string bytes(static_cast<size_t>(settings.pulseBytes), 'p');
  uint64_t number = 0;
  bool ok = true;
  while (ok && number < kWarmPulses) ok = writeOne(folder, ++number, bytes);
  const SyncCounts callsBefore = SyncCounters::now();
  const int64_t start = ProcessUsage::monotonicNs();
  const int64_t end = start + static_cast<int64_t>(settings.windowMs) * 1000000;
  uint64_t pulses = 0;
  int64_t now = start;
  // The clock is read after each file, so the last one may overrun the window, but its time is
  // counted too: 1000 files in 2.0 s give 500 a second.
  for (; ok && now < end; now = ProcessUsage::monotonicNs(), ++pulses) {
    ok = writeOne(folder, ++number, bytes);
  }
  const SyncCounts callsAfter = SyncCounters::now();
  std::filesystem::remove_all(folder);
  if (!ok) {
    error = "cannot write a pulse file in " + folder;
    return false;
  }
  const double seconds = static_cast<double>(now - start) / 1e9;
  values.set("pulses", static_cast<double>(pulses));
  values.set("seconds", seconds);
  values.set("pulses_per_second", static_cast<double>(pulses) / seconds);
  values.set("syncs_per_pulse", static_cast<double>(callsAfter.syncs - callsBefore.syncs) /
                                    static_cast<double>(pulses));
  return true;
}

}  // namespace mrv::bench

/*
 * Maps a probe's name to its function and runs it as the whole work of a process. runProbe() looks
 * the name up first, then brackets the probe with libcurl's global set-up and clean-up, and turns
 * the result into output and an exit code. A new probe needs an entry in the table, which serves
 * both names() and the lookup.
 */
#include "ProbeCatalog.h"

#include <curl/curl.h>

#include <iostream>

#include "BareReadProbe.h"
#include "BaselineExchangeProbe.h"
#include "CaptureProbe.h"
#include "ConnectProbe.h"
#include "FleetProbe.h"
#include "FsyncLoopProbe.h"
#include "LeakProbe.h"
#include "LibraryExchangeProbe.h"
#include "ProbeOutput.h"
#include "PulseProbe.h"
#include "PulseRateProbe.h"
#include "StopProbe.h"

namespace mrv::bench {
namespace {

using ProbeFunction = bool (*)(const ProbeSettings&, ProbeValues&, std::string&);

struct Entry {
  const char* name;
  ProbeFunction run;
};

// "minimal" and "samework" share one function, which still receives the requested name in its
// settings.
constexpr Entry kProbes[] = {
    {"capture", &CaptureProbe::run},
    {"library", &LibraryExchangeProbe::run},
    {"minimal", &BaselineExchangeProbe::run},
    {"samework", &BaselineExchangeProbe::run},
    {"pulse", &PulseProbe::run},
    {"bare-read", &BareReadProbe::run},
    {"pulse-rate", &PulseRateProbe::run},
    {"fsync-loop", &FsyncLoopProbe::run},
    {"stop", &StopProbe::run},
    {"stop-peer", &StopProbe::runPeer},
    {"connect", &ConnectProbe::run},
    {"connect-peer", &ConnectProbe::runPeer},
    {"fleet", &FleetProbe::run},
    {"leak", &LeakProbe::run},
};

// Compares whole names, as "stop" and "stop-peer" are different probes; null means there is no
// such name.
ProbeFunction find(const std::string& name) {
  for (const Entry& entry : kProbes) {
    if (name == entry.name) return entry.run;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> ProbeCatalog::names() {
  std::vector<std::string> list;
  for (const Entry& entry : kProbes) list.emplace_back(entry.name);
  return list;
}

int ProbeCatalog::runProbe(const ProbeSettings& settings) {
  const ProbeFunction run = find(settings.name);
  if (run == nullptr) {
    std::cerr << "mrv-bench: no probe " << settings.name << "\n";
    return 2;
  }
  // Done before the probe can start threads, because global set-up is not thread-safe in every
  // libcurl build.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  ProbeValues values;
  std::string error;
  const bool ran = run(settings, values, error);
  // A lingering probe has already published its values; printing them twice would send a second
  // block after the end line.
  if (ran && !ProbeOutput::published()) {
    ProbeOutput::publish(values);
  } else if (!ran) {
    std::cerr << "mrv-bench probe " << settings.name << ": " << error << "\n";
  }
  curl_global_cleanup();
  return ran ? 0 : 1;
}

}  // namespace mrv::bench

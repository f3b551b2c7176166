/*
 * Runs the host: it initialises the library, starts the session, then waits in turn for signals,
 * library reports, commands and the next status query. Each wake-up goes through waitOnce, and a
 * false from it, or the end of the duration, leads to shutDown. `status_` holds the last known
 * figures, which takeReports and refreshStatus update and the console shows.
 */
#include "HostLoop.h"

#include "ResultText.h"
#include "StatusRelay.h"
#include "Terminal.h"
#include "mrv/platform/Env.h"

namespace mrv::host {

namespace {

uint32_t millisecondsUntil(std::chrono::steady_clock::time_point when) {
  const auto left = when - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  // Rounded up, so the loop does not wake just before its time and spin.
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // Capped at a minute, which also covers an `end` that never comes. Waking early is harmless,
  // because the loop works out the time left again. A remainder of 0.2 ms becomes 1.
  return milliseconds > 60000 ? 60000 : static_cast<uint32_t>(milliseconds);
}

}  // namespace

HostLoop::HostLoop(const LibraryApi& api, Console& console, CommandReader& commands,
                   SignalPipe& signals, Settings settings)
    : api_(api),
      console_(console),
      commands_(commands),
      signals_(signals),
      settings_(std::move(settings)) {}

int HostLoop::run() {
  if (!start()) return 1;
  loop();
  shutDown();
  return 0;
}

bool HostLoop::start() {
  // Only a failed initialisation ends the run. A failure of mrvStrUpdate is reported and the loop
  // still starts, so commands can be given.
  if (!report("InitializeStrUpdate", api_.initialize())) {
    console_.error("strupdate-host: the library cannot be initialised; nothing to show");
    return false;
  }
  // No engine module of our own (0): the session opens one itself.
  report("mrvStrUpdate", api_.update(settings_.installationId.c_str(), 0, 0, &StatusRelay::callback,
                                     settings_.clientType));
  return true;
}

void HostLoop::loop() {
  // A duration of zero or less means no end: the loop then runs until quit, a signal or a failed
  // wait.
  const Clock::time_point end =
      settings_.durationSeconds > 0
          ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(settings_.durationSeconds))
          : Clock::time_point::max();
  const auto interval = std::chrono::milliseconds(settings_.statusIntervalMs);
  Clock::time_point nextQuery = Clock::now();
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= end) {
      console_.message("duration over");
      return;
    }
    if (now >= nextQuery) {
      refreshStatus(true);
      // Counted from now and not from the missed time, so a late pass is not followed by a burst
      // of queries.
      nextQuery = now + interval;
    }
    if (!waitOnce(std::min(nextQuery, end))) return;
  }
}

// Returns false when the loop must end. Signals are looked at before reports and commands, so a
// pending shutdown is not held up by them.
bool HostLoop::waitOnce(Clock::time_point wakeAt) {
  using platform::kSocketReadable;
  platform::SocketWatch waits[3] = {{signals_.descriptor(), kSocketReadable, 0},
                                    {StatusRelay::instance().descriptor(), kSocketReadable, 0},
                                    {commands_.descriptor(), kSocketReadable, 0}};
  // An interrupted wait goes on; the signal's wake descriptor then ends it at once.
  if (platform::Env::defaultEnv()->waitForSockets(waits, 3, millisecondsUntil(wakeAt)) < 0) {
    console_.error("strupdate-host: the wait for input failed");
    return false;
  }
  // After a stop and continue, the input is resumed first and the live line is then drawn afresh.
  if (waits[0].ready != 0 && signals_.takeContinued()) {
    commands_.resume();
    console_.redraw();
  }
  if (waits[0].ready != 0 && signals_.received() != 0) {
    console_.message("signal " + std::to_string(signals_.received()) +
                     " received: shutting down (again to force)");
    return false;
  }
  if (waits[1].ready != 0) takeReports();
  if (waits[2].ready == 0) return true;
  for (const CommandInput& input : commands_.read()) {
    // Quit also drops the commands that came after it in the same read.
    if (!obey(input)) return false;
  }
  return true;
}

bool HostLoop::obey(const CommandInput& input) {
  switch (input.command) {
    case Command::Connect:
      console_.message("connect now");
      report("mrvStrConnect", api_.connect());
      refreshStatus(true);
      return true;
    // Finish stops the session but not the host, so a later connect is still obeyed.
    case Command::Finish:
      console_.message("finish: the session stops (connect starts it again)");
      report("mrvStrUpdateFinish", api_.finish());
      return true;
    case Command::Quit:
      console_.message("quit");
      return false;
    case Command::Unknown:
      break;
  }
  console_.error("unknown command '" + input.text + "' (connect, finish, quit)");
  return true;
}

void HostLoop::takeReports() {
  const StatusRelay::Report reported = StatusRelay::instance().take();
  // A 1 and a 0 may arrive between two looks: more than one call ending in 0 is a loss too.
  const bool lost =
      reported.lastValue == 0 && (status_.reported == 1 || reported.calls > status_.reports + 1);
  // With 4 reports seen and the last one 0, a count of 5 ending in 0 is just a repeated 0. A count
  // of 6 means another call came in between, and is taken as a loss.
  if (lost) {
    console_.message(std::string("connection lost: no good answer from the server; the library "
                                 "tries again within 60 to 199 seconds (") +
                     (commands_.keys() ? "c" : "connect") + ": connect now)");
  }
  // Stored only now, since the test above compares against the previous values.
  status_.reported = reported.lastValue;
  status_.reports = reported.calls;
  refreshStatus(true);
}

void HostLoop::refreshStatus(bool nonBlocking) {
  // The query fills a copy, so a failed call cannot leave half-changed figures in `status_`.
  HostStatus next = status_;
  const int32_t result = api_.getStatus(&next.active, &next.lastPulseTime, &next.enginePulseCount,
                                        &next.pulsesInserted, nonBlocking ? 1 : 0);
  // Printed when it changes only: a library that stays busy would flood the terminal.
  if (result != lastStatusResult_) report("mrvStrGetStatus", result);
  lastStatusResult_ = result;
  if (result == 0) status_ = next;
  console_.status(formatStatus(status_, console_.live() ? outputColumns() : 0));
}

void HostLoop::shutDown() {
  // Forgets the last result, so that a failure of this final query is printed even if the same one
  // was reported before.
  lastStatusResult_ = 0;
  // Queried before finish, in blocking mode, so that the summary has the session's last figures.
  refreshStatus(false);
  report("mrvStrUpdateFinish", api_.finish());
  report("DeinitializeStrUpdate", api_.deinitialize());
  // Must come before the summary, or message() would draw the live line again beneath it.
  console_.endLive();
  console_.message(formatSummary(status_));
}

// Returns true for 0, the one result that prints nothing.
bool HostLoop::report(const char* function, int32_t result) {
  if (result == 0) return true;
  console_.error(std::string(function) + " returned " + std::to_string(result) + ": " +
                 describeResult(result));
  return false;
}

}  // namespace mrv::host

/*
 * Measures the library's exchange rate and cost between two marks, leaving the exchanges before
 * firstMark out as warm-up. The marks are armed first, then the session starts, and this thread
 * only waits for the two samples.
 */
#include "LibraryExchangeProbe.h"

#include <chrono>

#include "EngineTap.h"
#include "ExchangeWindow.h"
#include "LibrarySession.h"
#include "ProbeOutput.h"
#include "ProbeSteps.h"

namespace mrv::bench {
namespace {

constexpr auto kWindowLimit = std::chrono::minutes(30);

}  // namespace

bool LibraryExchangeProbe::run(const ProbeSettings& settings, ProbeValues& values,
                               std::string& error) {
  LibrarySession session(settings);
  ExchangeMarks& marks = EngineTap::instance().exchanges();
  marks.arm({settings.firstMark, settings.lastMark});
  if (!ProbeSteps::openAndStart(session, settings.port, error)) return false;
  UsageSample first;
  UsageSample last;
  // Index 0 is firstMark and 1 is lastMark, in the order armed. Marks at 1000 and 11000 make a
  // window of 10000 exchanges.
  if (!marks.wait(0, kWindowLimit, first) || !marks.wait(1, kWindowLimit, last)) {
    error = "the library did not reach " + std::to_string(settings.lastMark) + " exchanges";
    return false;
  }
  ExchangeWindow::report(first, last, settings.lastMark - settings.firstMark, values);
  if (settings.linger) {
    // Published here because the driver needs the values while the session is still running;
    // ProbeCatalog then does not print them again.
    ProbeOutput::publish(values);
    ProbeOutput::awaitInputEnd();
  }
  return ProbeSteps::finish(session, error);
}

}  // namespace mrv::bench

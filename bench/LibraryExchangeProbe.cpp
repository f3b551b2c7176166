#include "LibraryExchangeProbe.h"

#include <chrono>

#include "AdminClient.h"
#include "EngineTap.h"
#include "ExchangeWindow.h"
#include "LibrarySession.h"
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
  AdminClient admin(settings.port);
  ServerCounts before;
  ServerCounts after;
  admin.status(before);
  if (!ProbeSteps::openAndStart(session, settings.port, error)) return false;
  UsageSample first;
  UsageSample last;
  if (!marks.wait(0, kWindowLimit, first) || !marks.wait(1, kWindowLimit, last)) {
    error = "the library did not reach " + std::to_string(settings.lastMark) + " exchanges";
    return false;
  }
  if (!ProbeSteps::finish(session, error)) return false;
  admin.status(after);
  ExchangeWindow::report(first, last, settings.lastMark - settings.firstMark, values);
  // A check of the count: the server saw every exchange, and perhaps one the stop cut short.
  values.set("server_requests", static_cast<double>(after.requests - before.requests));
  return true;
}

}  // namespace mrv::bench

/*
 * Replays the recorded request through BaselineClient and reports the usage between two exchange
 * counts. run() parses the request, clears the proxy variables before the client exists, arms the
 * two marks and steers the client's loop through the `more` callback. Without linger the report
 * follows the loop; with it the callback publishes the values at the last mark and lets the
 * exchanges go on.
 */
#include "BaselineExchangeProbe.h"

#include "BenchPaths.h"
#include "ExchangeWindow.h"
#include "HttpStream.h"
#include "LibrarySession.h"
#include "ProbeOutput.h"

namespace mrv::bench {
namespace {

// How often a lingering loop looks at its standard input.
constexpr uint64_t kInputCheckEvery = 64;

void reportWindow(const ProbeSettings& settings, ExchangeMarks& marks, const BaselineClient& client,
                  ProbeValues& values) {
  UsageSample first;
  UsageSample last;
  // Both marks have been passed by the time this is called, so a zero wait is enough to fetch the
  // samples. Marks 20 and 400 give a window of 380 exchanges.
  marks.wait(0, std::chrono::milliseconds(0), first);
  marks.wait(1, std::chrono::milliseconds(0), last);
  ExchangeWindow::report(first, last, settings.lastMark - settings.firstMark, values);
  values.set("request_bytes", static_cast<double>(client.requestBytes()));
  values.set("response_bytes", static_cast<double>(client.responseBytes()));
  values.set("connections", static_cast<double>(client.connections()));
}

}  // namespace

bool BaselineExchangeProbe::readRequest(const std::string& file, RecordedRequest& request,
                                        std::string& error) {
  const std::string message = BenchPaths::fileText(file);
  const std::string line = HttpStream::startLine(message);
  const size_t first = line.find(' ');
  const size_t last = line.rfind(' ');
  // The target lies between the first and the last space: in "GET /a?b=1 HTTP/1.1" these are at 3
  // and 10, which gives the 6 characters "/a?b=1". A line with fewer than two spaces is refused.
  if (first == std::string::npos || last <= first) {
    error = "no recorded request in " + file;
    return false;
  }
  request.method = line.substr(0, first);
  request.target = line.substr(first + 1, last - first - 1);
  request.headers = HttpStream::headerLines(message);
  request.body = HttpStream::body(message);
  return true;
}

bool BaselineExchangeProbe::run(const ProbeSettings& settings, ProbeValues& values,
                                std::string& error) {
  RecordedRequest request;
  if (!readRequest(settings.requestFile, request, error)) return false;
  LibrarySession::clearProxyVariables();
  const BaselineClient::Style style = settings.name == "samework"
                                          ? BaselineClient::Style::kSameWork
                                          : BaselineClient::Style::kOptionsOnce;
  BaselineClient client(settings.port, std::move(request), style);
  ExchangeMarks marks;
  marks.arm({settings.firstMark, settings.lastMark});
  const auto more = [&](uint64_t done) {
    if (done < settings.lastMark) return true;
    if (!settings.linger) return false;
    // The callback runs again after each lingering exchange, so this test keeps the report to a
    // single one.
    if (!ProbeOutput::published()) {
      reportWindow(settings, marks, client, values);
      ProbeOutput::publish(values);
    }
    // Standard input is looked at only when `done` is a multiple of 64: with a last mark of 400
    // the first look comes at 448.
    return done % kInputCheckEvery != 0 || !ProbeOutput::inputEnded();
  };
  if (!client.run(more, marks, error)) return false;
  if (!settings.linger) reportWindow(settings, marks, client, values);
  return true;
}

}  // namespace mrv::bench

#include "BaselineExchangeProbe.h"

#include "AdminClient.h"
#include "BenchPaths.h"
#include "ExchangeWindow.h"
#include "HttpStream.h"
#include "LibrarySession.h"

namespace mrv::bench {

bool BaselineExchangeProbe::readRequest(const std::string& file, RecordedRequest& request,
                                        std::string& error) {
  const std::string message = BenchPaths::fileText(file);
  const std::string line = HttpStream::startLine(message);
  const size_t first = line.find(' ');
  const size_t last = line.rfind(' ');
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
  BaselineClient client(settings.port, std::move(request));
  ExchangeMarks marks;
  marks.arm({settings.firstMark, settings.lastMark});
  AdminClient admin(settings.port);
  ServerCounts before;
  ServerCounts after;
  admin.status(before);
  if (!client.run(settings.lastMark, marks, error)) return false;
  admin.status(after);
  UsageSample first;
  UsageSample last;
  marks.wait(0, std::chrono::milliseconds(0), first);
  marks.wait(1, std::chrono::milliseconds(0), last);
  ExchangeWindow::report(first, last, settings.lastMark - settings.firstMark, values);
  values.set("request_bytes", static_cast<double>(client.requestBytes()));
  values.set("response_bytes", static_cast<double>(client.responseBytes()));
  values.set("connections", static_cast<double>(client.connections()));
  values.set("server_requests", static_cast<double>(after.requests - before.requests));
  return true;
}

}  // namespace mrv::bench

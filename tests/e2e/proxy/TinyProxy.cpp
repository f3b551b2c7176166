/*
 * Configures and calls tinyproxy, and tells from its log which update requests it handled. The
 * base class asks for the configuration and command during start, once a port is chosen. The log
 * is read afresh on each query, so a test can poll it while the proxy runs.
 */
#include "TinyProxy.h"

#include <sstream>
#include <utility>

namespace mrv::test::e2e {

namespace {

constexpr char kRequestMark[] = "Request (file descriptor ";
constexpr char kLineStart[] = "): ";
constexpr char kUpdatePath[] = "/R/";

}  // namespace

// The base is initialized first and copies the address; only then are the options moved.
TinyProxy::TinyProxy(std::string folder, TinyProxyOptions options)
    : ProxyDaemon(std::move(folder), options.address, "tinyproxy"), options_(std::move(options)) {}

std::string TinyProxy::configuration() const {
  std::ostringstream text;
  text << "Port " << port() << "\nListen " << address() << "\nTimeout 60\nMaxClients 20\n"
       << "Allow 127.0.0.0/8\nViaProxyName \"" << options_.viaName << "\"\nLogLevel Connect\n";
  if (!options_.basicUser.empty()) {
    text << "BasicAuth " << options_.basicUser << " " << options_.basicPassword << "\n";
  }
  return text.str();
}

std::vector<std::string> TinyProxy::command(const std::string& configurationFile) const {
  // With -d tinyproxy stays in the foreground, so the started process is the proxy itself.
  return {MRV_TINYPROXY_PROGRAM, "-d", "-c", configurationFile};
}

std::vector<std::string> TinyProxy::updateRequestLines() const {
  std::vector<std::string> lines;
  std::istringstream text(log());
  for (std::string line; std::getline(text, line);) {
    const size_t mark = line.find(kRequestMark);
    if (mark == std::string::npos) continue;
    const size_t start = line.find(kLineStart, mark);
    if (start == std::string::npos || line.find(kUpdatePath, start) == std::string::npos) continue;
    // "Request (file descriptor 7): GET /R/x HTTP/1.1" yields "GET /R/x HTTP/1.1"; the - 1 leaves
    // out the terminator that sizeof counts.
    lines.push_back(line.substr(start + sizeof kLineStart - 1));
  }
  return lines;
}

}  // namespace mrv::test::e2e

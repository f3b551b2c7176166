#include "DanteProxy.h"

#include <sstream>
#include <utility>

#include "LinuxHost.h"

namespace mrv::test::e2e {

namespace {

// Logged once per relayed connection when it is opened ("]:" marks its end).
constexpr char kRelayMark[] = "tcp/connect [:";

}  // namespace

DanteProxy::DanteProxy(std::string folder, std::string address)
    : ProxyDaemon(std::move(folder), std::move(address), "danted") {}

// Dante 1.4 syntax. Running as root it must be told whom to run as; as another user it stays
// that user.
std::string DanteProxy::configuration() const {
  std::ostringstream text;
  text << "logoutput: stderr\ninternal: " << address() << " port = " << port()
       << "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n";
  if (LinuxHost::runsAsRoot()) text << "user.privileged: root\nuser.unprivileged: nobody\n";
  text << "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
       << "socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n  protocol: tcp\n"
       << "  command: connect\n  proxyprotocol: socks_v4\n  log: connect\n}\n";
  return text.str();
}

// One process (-N 1) is plenty; the pid file stays in the folder, away from /var/run.
std::vector<std::string> DanteProxy::command(const std::string& configurationFile) const {
  return {MRV_DANTE_PROGRAM, "-f", configurationFile, "-N", "1", "-p", linuxFile(".pid")};
}

size_t DanteProxy::relayedConnections() const {
  const std::string text = log();
  size_t count = 0;
  for (size_t at = text.find(kRelayMark); at != std::string::npos;
       at = text.find(kRelayMark, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace mrv::test::e2e

// strupdate-server: runs until a terminating signal (SIGINT, SIGTERM, SIGQUIT...) or until the
// reader of a log on stdout goes away; each of them stops it cleanly, with the log written out.
// SIGHUP reopens the log file, so a rotated log is picked up, and the server goes on.
// Exit 0 after a clean stop, 2 when it cannot start (bad arguments, bad scenario, address in
// use).
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>

#include "server/ReferenceServer.h"
#include "server/ServerCommandLine.h"

namespace {

constexpr int kHandledSignals[] = {SIGINT,  SIGTERM, SIGQUIT, SIGHUP,
                                   SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};

// Blocked before any thread starts, so only sigwait below sees them, and a write to a closed
// pipe fails with EPIPE instead of killing the process.
sigset_t blockHandledSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : kHandledSignals) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

std::string addressText(const std::string& address, int port) {
  const bool ipv6 = address.find(':') != std::string::npos;
  return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

}  // namespace

int main(int argc, char** argv) {
  mrv::server::ServerOptions options;
  int exitCode = 0;
  if (!mrv::server::ServerCommandLine::parse(argc, argv, options, exitCode)) return exitCode;

  const sigset_t signals = blockHandledSignals();
  // Seen by sigwait as a process signal, unlike the writing thread's own SIGPIPE.
  mrv::server::JsonLog::onStdoutClosed([] { ::kill(::getpid(), SIGPIPE); });

  mrv::server::ReferenceServer server(options);
  std::string error;
  if (!server.start(error)) {
    std::cerr << "strupdate-server: " << error << "\n";
    return 2;
  }
  for (const std::string& address : options.addresses) {
    std::cerr << "strupdate-server: listening on " << addressText(address, server.port()) << "\n";
  }
  std::cerr.flush();

  for (;;) {
    int received = 0;
    sigwait(&signals, &received);
    if (received != SIGHUP) {
      std::cerr << "strupdate-server: "
                << (received == SIGPIPE ? "the log's reader has gone" : strsignal(received))
                << ": stopping" << std::endl;
      break;
    }
    mrv::server::JsonLog::requestReopen();
    server.flushLog();
    std::cerr << "strupdate-server: SIGHUP: log reopened" << std::endl;
  }
  server.stop();
  return 0;
}

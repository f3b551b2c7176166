// strupdate-server: runs until SIGINT or SIGTERM. Exit 0 after a clean stop, 2 when it cannot
// start (bad arguments, bad scenario, address in use).
#include <pthread.h>
#include <signal.h>

#include <iostream>

#include "server/ReferenceServer.h"
#include "server/ServerCommandLine.h"

int main(int argc, char** argv) {
  mrv::server::ServerOptions options;
  int exitCode = 0;
  if (!mrv::server::ServerCommandLine::parse(argc, argv, options, exitCode)) return exitCode;

  // Blocked before any thread starts, so only sigwait below sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  mrv::server::ReferenceServer server(options);
  std::string error;
  if (!server.start(error)) {
    std::cerr << "strupdate-server: " << error << "\n";
    return 2;
  }
  std::cerr << "strupdate-server: listening on port " << server.port() << " of";
  for (const std::string& address : options.addresses) std::cerr << " " << address;
  std::cerr << std::endl;

  int received = 0;
  sigwait(&stopSignals, &received);
  std::cerr << "strupdate-server: stopping" << std::endl;
  server.stop();
  return 0;
}

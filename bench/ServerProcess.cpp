/*
 * Starts the server and learns its port by polling the file that receives its standard error.
 * start() succeeds only once awaitPort() has read a usable port, so port() is meaningful only
 * after that.
 */
#include "ServerProcess.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "BenchPaths.h"

namespace mrv::bench {
namespace {

constexpr char kListening[] = "listening on ";
constexpr auto kStartTimeout = std::chrono::seconds(10);

}  // namespace

bool ServerProcess::start(const std::string& program, const std::vector<std::string>& options,
                          const std::string& errorFile, std::string& error) {
  ChildSetup setup;
  // Port 0 has the system pick a free port, so the number is known only from the server's own
  // message.
  setup.arguments = {program, "--listen", "127.0.0.1", "--port", "0", "--no-log"};
  setup.arguments.insert(setup.arguments.end(), options.begin(), options.end());
  setup.errorFile = errorFile;
  return child_.start(setup, error) && awaitPort(errorFile, error);
}

bool ServerProcess::awaitPort(const std::string& errorFile, std::string& error) {
  const auto end = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < end) {
    const std::string text = BenchPaths::fileText(errorFile);
    const size_t at = text.find(kListening);
    const size_t lineEnd = at == std::string::npos ? at : text.find('\n', at);
    if (lineEnd != std::string::npos) {
      // "listening on ADDRESS:PORT": the port follows the last colon.
      const size_t colon = text.rfind(':', lineEnd);
      // The colon must lie after the match; without one the port becomes 0 and the start fails.
      port_ = colon != std::string::npos && colon > at ? std::atoi(text.c_str() + colon + 1) : 0;
      return port_ > 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Adds what the server wrote, which may hold its own reason for not starting.
  error = "strupdate-server did not start: " + BenchPaths::fileText(errorFile);
  return false;
}

void ServerProcess::stop() {
  if (!child_.running()) return;
  child_.signal(SIGTERM);
  child_.wait();
}

}  // namespace mrv::bench

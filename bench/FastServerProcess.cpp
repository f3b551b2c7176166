/*
 * Runs the bench server as a child: start() builds its arguments from the setup and reads both
 * ports from its first output line, and stop() ends it with SIGTERM and waits for it.
 */
#include "FastServerProcess.h"

#include <signal.h>

#include "BenchPaths.h"
#include "ServerControl.h"

namespace mrv::bench {

bool FastServerProcess::start(const FastServerSetup& setup, std::string& error) {
  ChildSetup child;
  child.arguments = {setup.program};
  if (setup.hold) child.arguments.push_back("--hold");
  if (!setup.frameFile.empty())
    child.arguments.insert(child.arguments.end(), {"--frame", setup.frameFile});
  if (!setup.pulseFile.empty())
    child.arguments.insert(child.arguments.end(), {"--pulse", setup.pulseFile});
  child.captureOutput = true;
  child.errorFile = setup.errorFile;
  if (!child_.start(child, error)) return false;
  std::string line;
  if (child_.readLine(line, std::chrono::seconds(10))) {
    // The added space gives the first name on the line a space in front, like the later ones.
    port_ = static_cast<int>(ServerControl::field(" " + line, "http"));
    controlPort_ = static_cast<int>(ServerControl::field(" " + line, "control"));
  }
  if (port_ > 0 && controlPort_ > 0) return true;
  error = "mrv-bench-server did not start: " + BenchPaths::fileText(setup.errorFile);
  return false;
}

void FastServerProcess::stop() {
  // Makes a repeated stop() harmless.
  if (!child_.running()) return;
  child_.signal(SIGTERM);
  child_.wait();
}

}  // namespace mrv::bench

// strupdate-host: a demo host of the streaming-update library. It loads libmrvstrupdate.so
// (mrvstrupdate.dll on Windows) at run time, starts the update session with a kept installation
// id, shows the connection state and counters, obeys connect / finish / quit, and shuts down
// cleanly on Ctrl-C or SIGTERM.
// Exit: 0 after a clean end; 1 when the library cannot be loaded or initialised; 2 for a bad
// command line or a data folder it cannot write.
#include <string>

#include "CommandReader.h"
#include "Console.h"
#include "HostLoop.h"
#include "HostOptions.h"
#include "InstallationIdFile.h"
#include "LibraryApi.h"
#include "SignalPipe.h"
#include "Terminal.h"
#include "mrv/platform/Text.h"

namespace {

using namespace mrv::host;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kStandardInput = 0;
// The library keeps this many code units of the id and drops the rest.
constexpr size_t kLibraryIdUnits = 37;

// Set before loading: the library reads its server settings once, at load.
void setLibraryEnvironment(const HostOptions& options) {
  if (options.dataFolderGiven) LibraryApi::setEnvironment("MARVO_DATA_PATH", options.dataFolder);
  if (!options.programFolder.empty())
    LibraryApi::setEnvironment("MARVO_PROGRAM_PATH", options.programFolder);
  if (!options.logFolder.empty()) LibraryApi::setEnvironment("MARVO_LOG_PATH", options.logFolder);
  if (!options.server.empty())
    LibraryApi::setEnvironment("MRVSTRUPDATE_UPDATE_HOST", options.server);
  if (options.port != 0)
    LibraryApi::setEnvironment("MRVSTRUPDATE_PORT", std::to_string(options.port));
}

std::string chooseInstallationId(const HostOptions& options, Console& console) {
  std::string id = options.installationId;
  if (id.empty()) {
    const InstallationIdFile::Result kept = InstallationIdFile(options.idFile).loadOrCreate();
    if (!kept.warning.empty()) console.error("strupdate-host: " + kept.warning);
    id = kept.id;
    console.message("installation id: " + id + (kept.created ? " (new, kept in " : " (from ") +
                    options.idFile + ")");
  } else {
    console.message("installation id: " + id + " (given)");
  }
  if (id.size() > kLibraryIdUnits) {
    console.error("strupdate-host: the library keeps only the first " +
                  std::to_string(kLibraryIdUnits) + " characters of the id");
  }
  return id;
}

}  // namespace

int main(int argc, char** argv) {
  HostOptions options;
  int exitCode = 0;
  if (!parseHostOptions(argc, argv, &options, &exitCode)) return exitCode;
  SignalPipe signals;
  Console console(outputTakesLiveLine());
  if (const std::string fault = dataFolderFault(options.dataFolder); !fault.empty()) {
    console.error("strupdate-host: cannot use the data folder " + options.dataFolder + ": " +
                  fault);
    return kExitUsage;
  }
  setLibraryEnvironment(options);

  const std::string path =
      options.libraryPath.empty() ? LibraryApi::defaultPath() : options.libraryPath;
  LibraryApi api;
  std::string error;
  if (!api.open(path, &error)) {
    console.error("strupdate-host: " + error);
    return kExitFailure;
  }
  console.message("library: " + path);

  HostLoop::Settings settings;
  settings.installationId = mrv::platform::utf8ToUtf16(chooseInstallationId(options, console));
  settings.clientType = options.clientType;
  settings.durationSeconds = options.durationSeconds;
  settings.statusIntervalMs = options.statusIntervalMs;
  CommandReader commands(kStandardInput);
  if (commands.keys()) console.message("keys: c connect now, f finish, q quit");
  HostLoop loop(api, console, commands, signals, std::move(settings));
  return loop.run();
}

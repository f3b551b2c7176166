#include "HostOptions.h"

#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <filesystem>

#include "LibraryApi.h"
#include "mrv/platform/MachineFacts.h"

namespace mrv::host {

namespace {

constexpr const char* kIdFileName = "strupdate-host.id";
constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

constexpr const char* kFooter =
    "Keys on a terminal: c connect now, f finish, q quit. Otherwise standard input lines:\n"
    "connect, finish, quit. Ctrl-C or SIGTERM (Ctrl-Break on Windows): finish, deinitialise,\n"
    "exit 0.\n"
    "The status callback runs on the library's worker thread; the host only records its value\n"
    "there and never calls back into the library from it.";

// The runtime stand-ins' own default when MARVO_DATA_PATH is unset.
std::string defaultDataFolder() {
  const char* folder = ::getenv("MARVO_DATA_PATH");
  return folder && *folder ? folder : platform::defaultDataFolder();
}

void addOptions(CLI::App& app, HostOptions* options) {
  // A script may append an option to override one it was given.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("-l,--library", options->libraryPath,
                 std::string(LibraryApi::fileName()) +
                     " to load (default: the one installed with this program)");
  app.add_option("-i,--installation-id", options->installationId,
                 "installation id to present (default: generated once, kept in --id-file)");
  app.add_option("--data-folder", options->dataFolder,
                 "the product's data folder: holds the kept installation id and is given to the "
                 "library as MARVO_DATA_PATH (default: $MARVO_DATA_PATH or " +
                     platform::defaultDataFolder() + ")");
  app.add_option("--id-file", options->idFile,
                 std::string("file of the kept installation id (default: <data folder>") +
                     kSeparator + kIdFileName + ")");
  app.add_option("-t,--client-type", options->clientType, "client type for mrvStrUpdate")
      ->capture_default_str();
  app.add_option("--server", options->server,
                 "update server host (sets MRVSTRUPDATE_UPDATE_HOST before loading)");
  app.add_option("--port", options->port, "server port (sets MRVSTRUPDATE_PORT before loading)")
      ->check(CLI::Range(1, 65535));
  app.add_option("-d,--duration", options->durationSeconds,
                 "end by itself after this many seconds (0: run until quit)")
      ->check(CLI::Range(0.0, 1e9));
  app.add_option("--status-interval", options->statusIntervalMs,
                 "milliseconds between mrvStrGetStatus queries")
      ->check(CLI::Range(10u, 3600000u))
      ->capture_default_str();
}

}  // namespace

bool parseHostOptions(int argc, char** argv, HostOptions* options, int* exitCode) {
  CLI::App app("strupdate-host: a demo host of the streaming-update library", "strupdate-host");
  app.footer(kFooter);
  addOptions(app, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    *exitCode = app.exit(error);
    return false;
  }
  options->dataFolderGiven = !options->dataFolder.empty();
  if (!options->dataFolderGiven) options->dataFolder = defaultDataFolder();
  if (options->idFile.empty()) options->idFile = options->dataFolder + kSeparator + kIdFileName;
  return true;
}

}  // namespace mrv::host

/*
 * Fills a HostOptions from the command line with CLI11 and tests whether the data folder can be
 * used. Parsing writes straight into the struct; afterwards the defaults that rest on other values
 * are worked out, first the data folder and from it the id file. The caller then passes the
 * resulting folder to dataFolderFault, before the library is loaded.
 */
#include "HostOptions.h"

#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>

#include "LibraryApi.h"
#include "mrv/platform/MachineFacts.h"
#include "protocol/CommandLineChecks.h"

namespace mrv::host {

namespace {

// Main.cpp returns the same number for an unusable data folder and kFooter states it to users, so
// the three change together.
constexpr int kExitUsage = 2;
constexpr const char* kIdFileName = "strupdate-host.id";
// On Windows preferred_separator is a wchar_t; the cast lets it be joined to narrow strings.
constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

constexpr const char* kFooter =
    "Keys on a terminal: c connect now, f finish, q quit. Otherwise standard input lines:\n"
    "connect, finish, quit. Ctrl-C or SIGTERM (Ctrl-Break on Windows): finish, deinitialise,\n"
    "exit 0.\n"
    "The status callback runs on the library's worker thread; the host only records its value\n"
    "there and never calls back into the library from it.\n"
    "Exit status: 0 after a clean end (and after --help), 1 when the library cannot be loaded\n"
    "or initialised, 2 for a bad command line or a data folder that cannot be written.";

// The runtime stand-ins' own default when MARVO_DATA_PATH is unset.
std::string defaultDataFolder() {
  const char* folder = ::getenv("MARVO_DATA_PATH");
  return folder && *folder ? folder : platform::defaultDataFolder();
}

// CLI11 writes the bound members during parse, so *options must live until then, and an option
// that is not given leaves the struct's initial value.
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
  app.add_option("--program-folder", options->programFolder,
                 "the product's program folder, given to the library as MARVO_PROGRAM_PATH");
  app.add_option("--log-folder", options->logFolder,
                 "the product's log folder, given to the library as MARVO_LOG_PATH");
  app.add_option("--id-file", options->idFile,
                 std::string("file of the kept installation id (default: <data folder>") +
                     kSeparator + kIdFileName + ")");
  app.add_option("-t,--client-type", options->clientType, "client type for mrvStrUpdate")
      ->capture_default_str();
  app.add_option("--server", options->server,
                 "update server host (sets MRVSTRUPDATE_UPDATE_HOST before loading)");
  // Starting at 1 keeps 0 free to mean "not given", for which Main.cpp sets no variable.
  app.add_option("--port", options->port, "server port (sets MRVSTRUPDATE_PORT before loading)")
      ->check(tools::wholeNumberFrom(1, 65535));
  app.add_option("-d,--duration", options->durationSeconds,
                 "end by itself after this many seconds (0: run until quit)")
      ->check(tools::numberFrom(0, "seconds", 1e9));
  app.add_option("--status-interval", options->statusIntervalMs,
                 "milliseconds between mrvStrGetStatus queries")
      ->check(tools::wholeNumberFrom(10, 3600000, "milliseconds"))
      ->capture_default_str();
}

}  // namespace

// Has side effects: it makes the last level of the path and, briefly, a probe file. With only /a
// present, /a/b is made but /a/b/c is refused, since its parent is missing.
std::string dataFolderFault(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code failed;
  const fs::path path(folder);
  if (!fs::exists(path, failed)) {
    const fs::path parent = path.parent_path();
    // A bare relative name has an empty parent and is made in the current directory.
    if (!parent.empty() && !fs::is_directory(parent, failed)) {
      return "its parent folder " + parent.string() + " does not exist";
    }
    if (!fs::create_directory(path, failed)) return "it cannot be made: " + failed.message();
  } else if (!fs::is_directory(path, failed)) {
    return "it is not a folder";
  }
  // Access bits do not tell the whole truth (root, access lists, read-only mounts): try it.
  const fs::path probe = path / ".strupdate-host.probe";
  // The temporary stream closes at the end of this statement, so the probe is no longer open when
  // it is removed.
  const bool written = std::ofstream(probe).good();
  fs::remove(probe, failed);
  return written ? "" : "it cannot be written";
}

bool parseHostOptions(int argc, char** argv, HostOptions* options, int* exitCode) {
  CLI::App app("strupdate-host: a demo host of the streaming-update library", "strupdate-host");
  app.footer(kFooter);
  tools::nameFailures(app);
  app.set_version_flag("--version", std::string("strupdate-host ") + MRV_VERSION);
  addOptions(app, options);
  try {
    // Help and version requests also arrive as a ParseError; app.exit prints their text and
    // returns 0, which keeps them apart from usage errors.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11's own codes differ by fault; a script needs only "usage error".
    *exitCode = app.exit(error) == 0 ? 0 : kExitUsage;
    return false;
  }
  // Must come before the next line fills an empty folder: afterwards the flag would be true for a
  // default too, and MARVO_DATA_PATH would be set unasked.
  options->dataFolderGiven = !options->dataFolder.empty();
  if (!options->dataFolderGiven) options->dataFolder = defaultDataFolder();
  // Needs the final data folder: on POSIX, /srv/x gives /srv/x/strupdate-host.id.
  if (options->idFile.empty()) options->idFile = options->dataFolder + kSeparator + kIdFileName;
  return true;
}

}  // namespace mrv::host

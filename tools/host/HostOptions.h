// The host's command line.
#pragma once

#include <cstdint>
#include <string>

namespace mrv::host {

struct HostOptions {
  std::string libraryPath;       // empty: LibraryApi::defaultPath()
  std::string installationId;    // empty: the one kept in idFile
  std::string dataFolder;        // where idFile lives by default
  bool dataFolderGiven = false;  // by option: the library is told it too
  std::string programFolder;     // empty: as the environment says (MARVO_PROGRAM_PATH)
  std::string logFolder;         // empty: as the environment says (MARVO_LOG_PATH)
  std::string idFile;
  int32_t clientType = 0;
  std::string server;          // empty: the library's own default host
  uint16_t port = 0;           // 0: the library's own default port
  double durationSeconds = 0;  // 0: until quit
  uint32_t statusIntervalMs = 1000;
};

// Parses the command line. False when the program should end at once (help, or a usage error
// already printed), with *exitCode set.
bool parseHostOptions(int argc, char** argv, HostOptions* options, int* exitCode);

// Empty when `folder` is a folder the host can write, made when only it is missing; otherwise
// what is wrong with it.
std::string dataFolderFault(const std::string& folder);

}  // namespace mrv::host

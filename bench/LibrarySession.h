// The bench's host of the library in a probe process: its own program, data and log folders and
// machine id below the work folder, the environment the library reads when it loads (server
// 127.0.0.1 at the given port, no proxy), the engine tap bound to the real engine, the library
// loaded and initialised, and the status callback's calls recorded. One per process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "EventTimes.h"
#include "LoadedLibrary.h"
#include "ProbeSettings.h"

namespace mrv::bench {

class LibrarySession {
 public:
  explicit LibrarySession(const ProbeSettings& settings) : settings_(settings) {}
  // DeinitializeStrUpdate when open() got that far.
  ~LibrarySession();
  LibrarySession(const LibrarySession&) = delete;
  LibrarySession& operator=(const LibrarySession&) = delete;

  // Folders, environment for the server at `port`, engine tap, library, InitializeStrUpdate.
  bool open(int port, std::string& error);
  // mrvStrUpdate with engine module 0 (the session opens its own); its result.
  int32_t start();
  int32_t finish() { return library_.finish(); }
  int32_t connect() { return library_.connect(); }
  // mrvStrGetStatus's `active`, or -1 when the call failed.
  int32_t active();
  const std::string& dataFolder() const { return dataFolder_; }

  // Unsets the variables through which libcurl would pick a proxy of its own (the baseline
  // probe clears them too, so both reach the server alike).
  static void clearProxyVariables();
  // Program, data and log folders and a machine id file below `root` (made here), and the
  // environment that points the library at them and at the server 127.0.0.1:`port`, as
  // NAME=VALUE entries; "NAME=" for a variable to remove (ChildSetup's form).
  static bool makeProductFolders(const std::string& root, std::string& error);
  static std::vector<std::string> productEnvironment(const std::string& root, int port);

  // The status callback's calls with 0 and with 1.
  static EventTimes& disconnected();
  static EventTimes& connected();

 private:
  static void statusCallback(int32_t status);
  bool makeFolders(std::string& error);
  void setEnvironment(int port) const;

  const ProbeSettings settings_;
  LoadedLibrary library_;
  bool initialized_ = false;
  std::string root_;
  std::string dataFolder_;
};

}  // namespace mrv::bench

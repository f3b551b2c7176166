/*
 * Sets up and holds one running library inside a probe process. open() goes through steps that
 * build on each other: folders, environment variables naming them, the engine tap, loading,
 * initialising. It stops at the first step that fails, and the destructor undoes only a successful
 * initialisation. Status callbacks end up in two process-wide records, not in the session object.
 */
#include "LibrarySession.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "EngineTap.h"

namespace mrv::bench {
namespace {

constexpr char16_t kInstallationId[] = u"5eb0c0de-0000-4000-8000-00000000be4c";

// The variables through which libcurl would pick a proxy of its own.
const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

}  // namespace

LibrarySession::~LibrarySession() {
  if (initialized_) library_.deinitialize();
}

bool LibrarySession::open(int port, std::string& error) {
  if (!makeFolders(error)) return false;
  // Must come before load(), since the library reads these variables while it loads.
  setEnvironment(port);
  if (!EngineTap::instance().bind(settings_.enginePath, error)) return false;
  if (!library_.load(settings_.libraryPath, error)) return false;
  const int32_t result = library_.initialize();
  // Set only on result 0, so the destructor never deinitialises a library that did not initialise.
  initialized_ = result == 0;
  if (!initialized_) error = "InitializeStrUpdate gave " + std::to_string(result);
  return initialized_;
}

bool LibrarySession::makeFolders(std::string& error) {
  std::string pattern = settings_.workFolder + "/" + settings_.name + "-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so `pattern` then holds the real, unique folder name,
  // and probes of the same name do not share data.
  if (mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a folder below " + settings_.workFolder;
    return false;
  }
  root_ = pattern;
  dataFolder_ = root_ + "/data";
  return makeProductFolders(root_, error);
}

bool LibrarySession::makeProductFolders(const std::string& root, std::string& error) {
  for (const char* folder : {"/program", "/data", "/log"}) {
    std::error_code failed;
    // Creates `root` as well when it is missing; folders that already exist are no error.
    std::filesystem::create_directories(root + folder, failed);
    if (failed) {
      error = "cannot make the product folders below " + root;
      return false;
    }
  }
  std::ofstream(root + "/machine-id") << "bench-machine\n";
  return true;
}

std::vector<std::string> LibrarySession::productEnvironment(const std::string& root, int port) {
  std::vector<std::string> entries = {"MARVO_PROGRAM_PATH=" + root + "/program",
                                      "MARVO_DATA_PATH=" + root + "/data",
                                      "MARVO_LOG_PATH=" + root + "/log",
                                      "MARVO_MACHINE_ID_FILE=" + root + "/machine-id",
                                      "MARVO_SETTINGS_FILE=",
                                      "MRVSTRUPDATE_UPDATE_HOST=127.0.0.1",
                                      "MRVSTRUPDATE_ZRC_HOST=127.0.0.1",
                                      "MRVSTRUPDATE_PORT=" + std::to_string(port)};
  // The empty value marks each proxy variable for removal, so that requests go straight to
  // 127.0.0.1.
  for (const char* name : kProxyVariables) entries.push_back(std::string(name) + "=");
  return entries;
}

void LibrarySession::setEnvironment(int port) const {
  for (const std::string& entry : productEnvironment(root_, port)) {
    const size_t equals = entry.find('=');
    const std::string name = entry.substr(0, equals);
    // "HTTP_PROXY=" ends at its equals sign and is unset, while "MRVSTRUPDATE_PORT=8080" sets the
    // value 8080 over an existing one. Splitting at the first equals sign leaves later ones in a
    // path untouched.
    if (equals + 1 == entry.size()) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), entry.c_str() + equals + 1, 1);
    }
  }
}

void LibrarySession::clearProxyVariables() {
  for (const char* name : kProxyVariables) unsetenv(name);
}

int32_t LibrarySession::start() {
  return library_.update(kInstallationId, 0, 0, &LibrarySession::statusCallback, 0);
}

// The starting value of -1 is also what a caller gets if the call succeeds without writing to
// `active`.
int32_t LibrarySession::active() {
  int32_t active = -1;
  if (library_.getStatus(&active, nullptr, nullptr, nullptr, 0) != 0) return -1;
  return active;
}

// Static because statusCallback() is a plain function without a session to write to. The record is
// created on first use and lasts for the process, so it adds up over sessions.
EventTimes& LibrarySession::disconnected() {
  static EventTimes times;
  return times;
}

EventTimes& LibrarySession::connected() {
  static EventTimes times;
  return times;
}

void LibrarySession::statusCallback(int32_t status) {
  (status == 0 ? disconnected() : connected()).addNow();
}

}  // namespace mrv::bench

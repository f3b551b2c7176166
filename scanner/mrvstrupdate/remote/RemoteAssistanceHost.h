// Hosts the product's remote-assistance module (mrvZra.dll in the program folder): loads and
// initialises it, gives it the pairing server URL, registers the service launcher, and starts
// its server with the account from the settings on wake-up event 1.
//
// Threads and locks: start() runs on host threads (under libraryLock), unload() on host threads
// (without it), refreshSettings() on either session's worker. One recursive lock of the host's
// own guards the module handle, the entry points and the account texts, and is held across
// every call into the module and across the release of the module, so no entry point is ever
// called after its module was released. The module may call back into the launcher or the
// notifier on any thread while the lock is held: neither takes it. The lock is taken after
// libraryLock and never with another lock of the library taken after it.
#pragma once

#include <cstdint>

#include "mrv/platform/Env.h"
#include "mrv/platform/Sync.h"
#include "remote/ZraEntryPoints.h"

namespace mrv::strupdate {

class RemoteAssistanceHost {
 public:
  static constexpr uint32_t kAccountUidUnits = 40;
  static constexpr uint32_t kPasswordUnits = 200;

  // `env` (not owned) must outlive the host; `launcher` is what RegisterExternalSrv receives.
  RemoteAssistanceHost(platform::Env* env, ZraServiceLauncher launcher);
  RemoteAssistanceHost(const RemoteAssistanceHost&) = delete;
  RemoteAssistanceHost& operator=(const RemoteAssistanceHost&) = delete;
  // Releases a module still loaded.
  ~RemoteAssistanceHost();

  // The process-wide host: the operating system's Env and launchRemoteAssistanceService.
  // Never destroyed.
  static RemoteAssistanceHost& instance();
  // The notifier handed to the module; exists for the whole process.
  static ZRCWksNotifier* notifier();

  // Loads the module once, initialises it, sets the server URL, registers the launcher; true
  // when all of that succeeded. A module that is missing, lacks a required entry point or fails
  // its initialisation is released; a missing or failing ZRADllSetZRCServerW leaves it loaded.
  bool start();
  // Forgets the entry points and releases the module (without ZRADllShutdown).
  void unload();
  // With "EnableZRC" set and a module loaded, starts its server with "AccountUID" and, when
  // "ZRCPasswordEnabled", "ZRCPassword". An empty account id starts nothing.
  void refreshSettings();

 private:
  // The helpers below run with lock_ held.
  void loadModule();
  bool hasRequiredEntryPoints() const;
  bool initialise();
  bool setServerUrl();
  void releaseModule();
  void readAccountSettings();

  platform::Env* const env_;
  const ZraServiceLauncher launcher_;
  platform::CriticalSection lock_;
  platform::ModuleHandle module_ = nullptr;
  ZraEntryPoints entryPoints_;
  char16_t accountUidText_[kAccountUidUnits] = {};
  char16_t zrcPasswordText_[kPasswordUnits] = {};
};

// The operations of the process-wide host, as the exports and the session loop call them.
// None throws.

// Loads (once) and initialises the module; true when it is ready for a remote-control session.
bool startRemoteAssistance();
// Forgets the entry points and releases the module; nothing when none is loaded.
void unloadRemoteAssistance();
// Starts the module's server with the account from the settings, when enabled.
void refreshRemoteControlSettings();

}  // namespace mrv::strupdate

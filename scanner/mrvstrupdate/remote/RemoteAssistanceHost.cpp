/*
 * Brings the remote-assistance module up and down and starts its server from the stored account.
 * Starting loads the module if needed, checks its entry points, initialises it, sets the server
 * URL and then registers the launcher; a refresh does its work only once a module is loaded. Both
 * paths and the unload share the handle, the entry points and the account texts under one lock, so
 * a refresh sees either a finished start or none. The free functions at the end put the
 * process-wide host behind an exception barrier.
 */
#include "remote/RemoteAssistanceHost.h"

#include "host/kobBase.h"
#include "host/mrvCmnOS.h"
#include "host/mrvProperty.h"
#include "remote/RemoteAssistanceLauncher.h"
#include "remote/ZRCSvcNotifier.h"

namespace mrv::strupdate {

namespace {

constexpr char16_t kModuleFile[] = u"mrvZra.dll";
constexpr char16_t kLogFile[] = u"zrcsrv.log";
constexpr uint32_t kPathUnits = 260;
constexpr uint32_t kServerUrlUnits = 4000;
constexpr uint32_t kServerUrlStore = 1;
constexpr int32_t kZraOk = 0;
constexpr int32_t kInitFirstArgument = 1;
constexpr int32_t kInitSecondArgument = 0;
constexpr int32_t kStartServerFlags = 1;

constexpr char16_t kEnableZrcKey[] = u"marvocfg://marvo5/Common/EnableZRC";
constexpr char16_t kAccountUidKey[] = u"marvocfg://marvo5/Common/AccountUID";
constexpr char16_t kPasswordEnabledKey[] = u"marvocfg://marvo5/Common/ZRCPasswordEnabled";
constexpr char16_t kPasswordKey[] = u"marvocfg://marvo5/Common/ZRCPassword";

// Static storage with a trivial destructor: valid for module threads until the process ends.
ZRCSvcNotifier zrcNotifier;

// A name the module lacks gives null, which survives the cast; callers test the pointer rather
// than an error code.
template <typename Proc>
Proc entryPoint(platform::Env* env, platform::ModuleHandle module, const char* name) {
  return reinterpret_cast<Proc>(env->findSymbol(module, name));
}

bool settingEnabled(const char16_t* key) {
  // Starts at 0 because GetProperty leaves it untouched for a missing or non-numeric setting,
  // which therefore counts as off. Any other number, 2 or -1 included, counts as on.
  int32_t value = 0;
  mrv::settings::GetProperty(key, &value);
  return value != 0;
}

}  // namespace

RemoteAssistanceHost::RemoteAssistanceHost(platform::Env* env, ZraServiceLauncher launcher)
    : env_(env), launcher_(launcher) {}

RemoteAssistanceHost::~RemoteAssistanceHost() {
  unload();
}

RemoteAssistanceHost& RemoteAssistanceHost::instance() {
  // Never destroyed: session workers may still refresh while static destructors run.
  static RemoteAssistanceHost* const host =
      new RemoteAssistanceHost(platform::Env::defaultEnv(), launchRemoteAssistanceService);
  return *host;
}

ZRCWksNotifier* RemoteAssistanceHost::notifier() {
  return &zrcNotifier;
}

bool RemoteAssistanceHost::start() {
  platform::CriticalSectionLock lock(lock_);
  // A repeated start keeps the loaded module but initialises it and sets the URL again. When
  // loading fails, module_ stays null, the next check fails and releaseModule has nothing to do.
  if (!module_) loadModule();
  if (!hasRequiredEntryPoints() || !initialise()) {
    releaseModule();
    return false;
  }
  // Returns before the launcher is registered but keeps the module, so refreshSettings can still
  // start its server.
  if (!setServerUrl()) return false;
  entryPoints_.registerLauncher(launcher_);
  return true;
}

void RemoteAssistanceHost::unload() {
  platform::CriticalSectionLock lock(lock_);
  releaseModule();
}

void RemoteAssistanceHost::refreshSettings() {
  // Read before the lock is taken, so a disabled feature never waits for a start or unload in
  // progress.
  if (!settingEnabled(kEnableZrcKey)) return;
  platform::CriticalSectionLock lock(lock_);
  if (!module_ || !entryPoints_.init || !entryPoints_.startServer) return;
  readAccountSettings();
  if (accountUidText_[0] == u'\0') return;
  entryPoints_.startServer(&zrcNotifier, accountUidText_, zrcPasswordText_, kStartServerFlags);
}

void RemoteAssistanceHost::loadModule() {
  char16_t path[kPathUnits] = {};
  if (GetProgramModulePath(kModuleFile, path, kPathUnits) != MRV_RUNTIME_OK) return;
  platform::ModuleHandle module = nullptr;
  if (env_->loadModule(path, &module) != platform::kPlatformOk || !module) return;
  // Stored before the lookups, so a module with missing entry points is still owned here and
  // start() can release it.
  module_ = module;
  entryPoints_.init = entryPoint<ZraInitProc>(env_, module, "ZRADllInitW");
  entryPoints_.shutdown = entryPoint<void*>(env_, module, "ZRADllShutdown");
  entryPoints_.startServer = entryPoint<ZraStartServerProc>(env_, module, "ZRADllStartZRCServerW");
  entryPoints_.abortCurrentSession = entryPoint<void*>(env_, module, "ZRADllAbortCurrentSession");
  entryPoints_.registerLauncher =
      entryPoint<ZraRegisterLauncherProc>(env_, module, "RegisterExternalSrv");
  entryPoints_.setServer = entryPoint<ZraSetServerProc>(env_, module, "ZRADllSetZRCServerW");
}

bool RemoteAssistanceHost::hasRequiredEntryPoints() const {
  // setServer is left out because it is optional: without it the module passes this check, and
  // setServerUrl() is what reports the failure.
  return module_ && entryPoints_.init && entryPoints_.abortCurrentSession &&
         entryPoints_.shutdown && entryPoints_.startServer && entryPoints_.registerLauncher;
}

bool RemoteAssistanceHost::initialise() {
  char16_t logPath[kPathUnits] = {};
  basCreatePath(fsGetMarvoLogPath(), kLogFile, logPath, kPathUnits);
  return entryPoints_.init(kInitFirstArgument, kInitSecondArgument, logPath) == kZraOk;
}

bool RemoteAssistanceHost::setServerUrl() {
  char16_t url[kServerUrlUnits] = {};
  // A missing setting yields the built-in default URL, so the module is given a URL in that case
  // too.
  mrv::settings::GetProperty(kServerUrlStore, u"servers", u"ZRCServerURL",
                             MRV_DEFAULT_ZRC_SERVER_URL, url, kServerUrlUnits);
  return entryPoints_.setServer && entryPoints_.setServer(url) == kZraOk;
}

void RemoteAssistanceHost::releaseModule() {
  if (!module_) return;
  // Cleared before the module is freed, so no pointer into unloaded code remains; refreshSettings
  // relies on the nulls.
  entryPoints_ = ZraEntryPoints();
  env_->freeModule(module_);
  module_ = nullptr;
}

void RemoteAssistanceHost::readAccountSettings() {
  // Emptied first so that a failed read cannot leave the previous account in place;
  // refreshSettings takes an empty text as no account.
  accountUidText_[0] = u'\0';
  mrv::settings::GetProperty(kAccountUidKey, accountUidText_, kAccountUidUnits);
  // Stays empty when the password is disabled, and startServer then receives an empty text, not
  // null.
  zrcPasswordText_[0] = u'\0';
  if (settingEnabled(kPasswordEnabledKey)) {
    mrv::settings::GetProperty(kPasswordKey, zrcPasswordText_, kPasswordUnits);
  }
}

bool startRemoteAssistance() {
  try {
    // The first call creates the host, which can throw; a static whose initialiser throws is tried
    // again on the next call.
    return RemoteAssistanceHost::instance().start();
  } catch (...) {
    return false;
  }
}

void unloadRemoteAssistance() {
  try {
    RemoteAssistanceHost::instance().unload();
  } catch (...) {
    // Nothing is loaded that could be released.
  }
}

void refreshRemoteControlSettings() {
  try {
    RemoteAssistanceHost::instance().refreshSettings();
  } catch (...) {
    // Nobody reads the outcome of a refresh.
  }
}

}  // namespace mrv::strupdate

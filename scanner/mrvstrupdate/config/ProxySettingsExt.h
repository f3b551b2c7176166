// A session's proxy settings, read from "<program folder>\setup\Proxy.ini", section
// "ProxySettings". The file is read at most once per reload interval across the whole process:
// the last reload time is shared by every object, so within the interval after any object has
// reloaded, the others keep the values they have.
//
// Thread: an object is used by the worker thread of the session that owns it; no lock. The
// shared reload time is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "config/ProxySettings.h"
#include "mrv/platform/Env.h"

namespace mrv::strupdate {

class ProxySettingsExt : public http::ProxySettings {
 public:
  static constexpr uint32_t kDefaultReloadIntervalMs = 10000;

  // The Env is not owned and must outlive the object.
  explicit ProxySettingsExt(platform::Env* env = platform::Env::defaultEnv());
  ~ProxySettingsExt() override;

  // Reloads the file when no object has reloaded yet, when the tick count has wrapped below
  // the last reload, or when reloadIntervalMs have passed since it; then `changed` tells
  // whether any of the six values differs from before. kResultOk; kResultInvalidInput when the
  // program folder is not available and kResultOutOfMemory when memory runs out, both leaving
  // the values, `changed` and the shared reload time untouched.
  int32_t refresh(bool& changed) noexcept;
  // loadFromFile on programFolder + "\setup\Proxy.ini"; kResultInvalidInput for null.
  int32_t loadFromProgramFolder(const char16_t* programFolder) noexcept;
  // Sets all six values from the file; a missing or unreadable file or key gives the defaults.
  // kResultOk, or kResultOutOfMemory with the values untouched.
  int32_t loadFromFile(const std::u16string& path) noexcept;

  // userName + ':' + userPass, for the proxy user and password option. Throws std::bad_alloc.
  std::string credentials() const;

  // Tick count (dep_osGetTickCount) of the last reload by any object; 0 before the first.
  static uint32_t lastReloadTick() { return lastProxyReloadTick.load(); }

  uint32_t reloadIntervalMs = kDefaultReloadIntervalMs;

 private:
  bool reloadDue() const;

  static std::atomic<uint32_t> lastProxyReloadTick;

  platform::Env* env_;
};

}  // namespace mrv::strupdate

// An Env for tests: forwards every call to a target Env, counts the calls, and fails the ones
// it is told to fail without forwarding them. All members may be used from any thread while
// calls go on; the switches and counters are guarded by one mutex.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "mrv/platform/Env.h"

namespace mrv::test {

enum class EnvCall {
  kReadFile,
  kLoadModule,
  kFindLoadedModule,
  kFindSymbol,
  kFreeModule,
  kOpenExecutable,
  kCloseExecutable,
  kStartProcess,
  kWaitForSockets,
  kSocketExists,
};
constexpr size_t kEnvCallCount = static_cast<size_t>(EnvCall::kSocketExists) + 1;

// How a failing call fails:
// - readFile, loadModule, openExecutable, startProcess return the code (and clear *contents,
//   null *module, set *descriptor to -1 as a real failure would);
// - findLoadedModule and findSymbol return null;
// - waitForSockets returns -1 (every entry's `ready` cleared), socketExists returns false, as
//   for a socket that is gone;
// - freeModule and closeExecutable do nothing (the reference or descriptor stays).
class FaultInjectionEnv : public platform::Env {
 public:
  static constexpr int kAlways = -1;

  // `target` is not owned and must outlive this object.
  explicit FaultInjectionEnv(platform::Env* target);

  // The next `count` calls (kAlways: every call until stopFailing) fail with `code`. Replaces
  // what was set for that call before.
  void failNext(EnvCall call, int32_t code, int count = 1);
  void failAlways(EnvCall call, int32_t code) { failNext(call, code, kAlways); }
  void stopFailing(EnvCall call) { failNext(call, 0, 0); }
  void stopFailingAll();

  // Calls made to this object, failed ones included.
  uint64_t calls(EnvCall call) const;
  void resetCalls();

  int32_t readFile(const std::u16string& path, std::string* contents) override;
  int32_t loadModule(const std::u16string& path, platform::ModuleHandle* module) override;
  platform::ModuleHandle findLoadedModule(const std::u16string& fileName) override;
  void* findSymbol(platform::ModuleHandle module, const char* name) override;
  void freeModule(platform::ModuleHandle module) override;
  int32_t openExecutable(const std::u16string& path, int* descriptor) override;
  void closeExecutable(int descriptor) override;
  int32_t startProcess(int descriptor, const std::u16string& commandLine,
                       int32_t* processId) override;
  int waitForSockets(platform::SocketWatch* sockets, size_t count,
                     uint32_t timeoutMilliseconds) override;
  bool socketExists(platform::SocketHandle socket) override;

 private:
  struct Fault {
    int remaining = 0;  // kAlways, or how many calls are still to fail
    int32_t code = 0;
  };

  // Counts the call; true (with *code) when this call is to fail.
  bool takeFault(EnvCall call, int32_t* code);

  platform::Env* const target_;
  mutable std::mutex mutex_;
  std::array<Fault, kEnvCallCount> faults_{};
  std::array<uint64_t, kEnvCallCount> calls_{};
};

}  // namespace mrv::test

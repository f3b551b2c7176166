/*
 * Puts a thin layer of scripted failures in front of another Env. Each override first asks
 * takeFault, which counts the call and uses up one pending fault under the mutex, then either
 * produces its failure result or calls the target. The mutex is released before the target runs,
 * so a blocking call there does not hold up other threads or the switches. Faults and counters are
 * separate arrays with one entry per EnvCall.
 */
#include "doubles/FaultInjectionEnv.h"

namespace mrv::test {

namespace {

// Relies on the enumerators running from 0 without gaps and on kSocketExists being last, since
// kEnvCallCount, the size of both arrays, is derived from it.
size_t slot(EnvCall call) {
  return static_cast<size_t>(call);
}

}  // namespace

FaultInjectionEnv::FaultInjectionEnv(platform::Env* target) : target_(target) {}

void FaultInjectionEnv::failNext(EnvCall call, int32_t code, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_[slot(call)] = Fault{count, code};
}

// Leaves the counters alone, just as resetCalls leaves pending faults in place.
void FaultInjectionEnv::stopFailingAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.fill(Fault{});
}

uint64_t FaultInjectionEnv::calls(EnvCall call) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_[slot(call)];
}

void FaultInjectionEnv::resetCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.fill(0);
}

bool FaultInjectionEnv::takeFault(EnvCall call, int32_t* code) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++calls_[slot(call)];
  Fault& fault = faults_[slot(call)];
  // After failNext(call, 5, 2), remaining goes 2, 1, 0: two calls fail with 5, the third is
  // forwarded, and calls(call) gives 3. kAlways is -1, so it passes this test and is never
  // decremented.
  if (fault.remaining == 0) return false;
  if (fault.remaining != kAlways) --fault.remaining;
  *code = fault.code;
  return true;
}

int32_t FaultInjectionEnv::readFile(const std::u16string& path, std::string* contents) {
  int32_t code = 0;
  if (!takeFault(EnvCall::kReadFile, &code)) return target_->readFile(path, contents);
  if (contents) contents->clear();
  return code;
}

int32_t FaultInjectionEnv::loadModule(const std::u16string& path, platform::ModuleHandle* module) {
  int32_t code = 0;
  if (!takeFault(EnvCall::kLoadModule, &code)) return target_->loadModule(path, module);
  if (module) *module = nullptr;
  return code;
}

platform::ModuleHandle FaultInjectionEnv::findLoadedModule(const std::u16string& fileName) {
  int32_t code = 0;
  return takeFault(EnvCall::kFindLoadedModule, &code) ? nullptr
                                                      : target_->findLoadedModule(fileName);
}

void* FaultInjectionEnv::findSymbol(platform::ModuleHandle module, const char* name) {
  int32_t code = 0;
  return takeFault(EnvCall::kFindSymbol, &code) ? nullptr : target_->findSymbol(module, name);
}

void FaultInjectionEnv::freeModule(platform::ModuleHandle module) {
  int32_t code = 0;
  if (!takeFault(EnvCall::kFreeModule, &code)) target_->freeModule(module);
}

int32_t FaultInjectionEnv::openExecutable(const std::u16string& path, int* descriptor) {
  int32_t code = 0;
  if (!takeFault(EnvCall::kOpenExecutable, &code)) {
    return target_->openExecutable(path, descriptor);
  }
  if (descriptor) *descriptor = -1;
  return code;
}

void FaultInjectionEnv::closeExecutable(int descriptor) {
  int32_t code = 0;
  if (!takeFault(EnvCall::kCloseExecutable, &code)) target_->closeExecutable(descriptor);
}

int32_t FaultInjectionEnv::startProcess(int descriptor, const std::u16string& commandLine,
                                        int32_t* processId) {
  int32_t code = 0;
  // Unlike the other outputs, *processId keeps its old value on an injected failure.
  if (takeFault(EnvCall::kStartProcess, &code)) return code;
  return target_->startProcess(descriptor, commandLine, processId);
}

int FaultInjectionEnv::waitForSockets(platform::SocketWatch* sockets, size_t count,
                                      uint32_t timeoutMilliseconds) {
  int32_t code = 0;
  if (!takeFault(EnvCall::kWaitForSockets, &code)) {
    return target_->waitForSockets(sockets, count, timeoutMilliseconds);
  }
  // Clears flags left from an earlier wait, so none reads as ready beside the -1. The injected
  // code is dropped here.
  for (size_t i = 0; sockets && i < count; ++i) sockets[i].ready = 0;
  return -1;
}

bool FaultInjectionEnv::socketExists(platform::SocketHandle socket) {
  int32_t code = 0;
  // takeFault has to stay on the left: it counts the call even when the target is then skipped.
  return !takeFault(EnvCall::kSocketExists, &code) && target_->socketExists(socket);
}

}  // namespace mrv::test

/*
 * Stands in for the engine library's functions in a test executable. The extern "C" definitions at
 * the end catch the calls and hand them to the single EngineDouble, which forwards them to the
 * real engine, unless a switch makes it refuse, and records arguments and result. Switches,
 * records and the set of its own buffers share one mutex, which is not held while the real engine
 * runs. A test calls reset, sets its switches, runs the code and then reads the records.
 */
#include "doubles/EngineDouble.h"

#if defined(_WIN32)
#include "doubles/ImportPatcher.h"
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

namespace {

// Recording needs memory; running out of it must not unwind into C callers.
template <typename Result, typename Action>
Result guarded(Result onOutOfMemory, Action action) noexcept {
  // Catches whatever is thrown, such as the bad_alloc of handOutCopy, and turns it into the given
  // failure value. The real engine may already have done its work by then, since calls are
  // recorded after they are forwarded.
  try {
    return action();
  } catch (...) {
    return onOutOfMemory;
  }
}

}  // namespace

namespace mrv::test {

namespace {

#if defined(_WIN32)
// mrvEngLdr.dll's own definition; from here on the process's imports of it reach the double.
template <typename Function>
void bind(Function*& slot, const char* name, Function* replacement) {
  slot = reinterpret_cast<Function*>(
      ImportPatcher::redirect("mrvEngLdr.dll", name, reinterpret_cast<void*>(replacement)));
  // The slots are called later without a check, so a missing function stops the program here, with
  // its name, and not at some later call through null.
  if (!slot) {
    std::fprintf(stderr, "EngineDouble: the real engine has no %s\n", name);
    std::abort();
  }
}
#else
// The next definition after this executable's, i.e. libmrvEngLdr.so's. When the linker dropped
// the library as unneeded (every symbol is defined here), it is loaded by name instead.
void* realSymbol(const char* name) {
  // RTLD_NEXT skips this executable's own definition. An ordinary lookup would find the double,
  // and forwarding would then call itself without end.
  if (void* symbol = ::dlsym(RTLD_NEXT, name)) return symbol;
  // Opened once and never closed, so the function pointers taken from it stay valid until the
  // process ends.
  static void* const library = ::dlopen("libmrvEngLdr.so", RTLD_NOW | RTLD_LOCAL);
  void* symbol = library ? ::dlsym(library, name) : nullptr;
  if (!symbol) {
    std::fprintf(stderr, "EngineDouble: the real engine has no %s\n", name);
    std::abort();
  }
  return symbol;
}

// The executable's definitions win by symbol binding alone.
template <typename Function>
void bind(Function*& slot, const char* name, Function* /*replacement*/) {
  // The replacement is not used here. It still makes the compiler check that the slot and the
  // double have the same signature, because both must give the same Function.
  slot = reinterpret_cast<Function*>(realSymbol(name));
}
#endif

// Fills one slot per engine function. The compiler checks each double against its slot, but not
// the name string, which must be the exported name. A new engine function needs a line here, an
// entry in doubleApi and an extern "C" definition.
EngineApi loadRealApi() {
  EngineApi api{};
  bind(api.createHandle, "avldrCreateHandle", &avldrCreateHandle);
  bind(api.loadModule, "avldrLoadModule", &avldrLoadModule);
  bind(api.initialize, "avworkInitialize", &avworkInitialize);
  bind(api.getHandleVersion, "avldrGetHandleVersion", &avldrGetHandleVersion);
  bind(api.getPulsesInfo, "avscanGetPulsesInfo", &avscanGetPulsesInfo);
  bind(api.closeModule, "avldrCloseModule", &avldrCloseModule);
  bind(api.insertNewPulse, "avscanInsertNewPulse", &avscanInsertNewPulse);
  bind(api.handleUnknownCommand, "avstrupHandleUnknownCommand", &avstrupHandleUnknownCommand);
  bind(api.transformCommand, "avstrupTransformCommand", &avstrupTransformCommand);
  bind(api.transformRequest, "avstrupTransformRequest", &avstrupTransformRequest);
  bind(api.deallocateBuffer, "avstrupDeallocateBuffer", &avstrupDeallocateBuffer);
  return api;
}

std::string copyBytes(const void* bytes, uint32_t length) {
  // Null or zero length gives an empty string, so a recorded call never reads through a null
  // pointer.
  return bytes && length ? std::string(static_cast<const char*>(bytes), length) : std::string();
}

// Copies the bytes at the time of the call, because the caller may free or reuse its buffers
// afterwards. Parameters with no place here, such as the type or the flags, are added by the
// calling method.
EngineCall makeCall(const char* function, uint32_t handle, int64_t result,
                    const uint8_t* header = nullptr, uint32_t headerLength = 0,
                    const uint8_t* payload = nullptr, uint32_t payloadLength = 0) {
  EngineCall call;
  call.function = function;
  call.handle = handle;
  call.result = result;
  call.header = copyBytes(header, headerLength);
  // Kept apart from the copy: a null header passed with length 5 is recorded as an empty string
  // and the length 5.
  call.headerLength = headerLength;
  call.payload = copyBytes(payload, payloadLength);
  call.payloadLength = payloadLength;
  return call;
}

}  // namespace

EngineDouble& EngineDouble::instance() {
  // Never destroyed: engine calls from threads still running at exit must find it.
  static EngineDouble* const engine = new EngineDouble();
  return *engine;
}

const EngineApi& EngineDouble::realApi() {
  // Resolved once, on first use. Initialisation of a local static is thread-safe, so engine calls
  // from several threads can arrive here first.
  static const EngineApi api = loadRealApi();
  return api;
}

const EngineApi& EngineDouble::doubleApi() {
  // The entries are matched by position, so their order has to follow the members of EngineApi.
  static const EngineApi api{&avldrCreateHandle,       &avldrLoadModule,
                             &avworkInitialize,        &avldrGetHandleVersion,
                             &avscanGetPulsesInfo,     &avldrCloseModule,
                             &avscanInsertNewPulse,    &avstrupHandleUnknownCommand,
                             &avstrupTransformCommand, &avstrupTransformRequest,
                             &avstrupDeallocateBuffer};
  return api;
}

// Brings the double back to plain forwarding with empty records. Buffers that were not given back
// are freed, so the tested code must be done with them: one given back after a reset is no longer
// in live_ and would go to the real engine.
void EngineDouble::reset() {
#if defined(_WIN32)
  realApi();  // the redirections exist from the first reset on
  ImportPatcher::refresh();
#endif
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint8_t* buffer : live_) std::free(buffer);
  live_.clear();
  switches_ = Switches();
  calls_.clear();
  closeCounts_.clear();
  handedOut_.clear();
  givenBack_.clear();
}

// --- switches ----------------------------------------------------------------------------------

template <typename Value>
void EngineDouble::setSwitch(Value Switches::*field, Value value) {
  // Takes effect from the next call on. A call already running works with the copy of the switches
  // it took at its start.
  std::lock_guard<std::mutex> lock(mutex_);
  switches_.*field = std::move(value);
}

void EngineDouble::setFailCreateHandle(bool fail) {
  setSwitch(&Switches::failCreateHandle, fail);
}
void EngineDouble::setLoadModuleResult(int32_t result) {
  setSwitch(&Switches::loadModuleResult, result);
}
void EngineDouble::setInitializeResult(int32_t result) {
  setSwitch(&Switches::initializeResult, result);
}
void EngineDouble::setInitializeZeroesHandle(bool zero) {
  setSwitch(&Switches::initializeZeroesHandle, zero);
}
void EngineDouble::setPulsesInfoResult(int32_t result) {
  setSwitch(&Switches::pulsesInfoResult, result);
}
void EngineDouble::setPulsesInfo(std::optional<PulsesInfoValues> values) {
  setSwitch(&Switches::pulsesInfo, std::move(values));
}
void EngineDouble::setVersion(std::optional<uint32_t> version) {
  setSwitch(&Switches::version, std::move(version));
}
void EngineDouble::setInsertPulseResult(int32_t result) {
  setSwitch(&Switches::insertPulseResult, result);
}
void EngineDouble::setCommandTransform(TransformSwitch transform) {
  setSwitch(&Switches::commandTransform, std::move(transform));
}
void EngineDouble::setRequestTransform(TransformSwitch transform) {
  setSwitch(&Switches::requestTransform, std::move(transform));
}

// Returns a copy, so the lock is released before the real engine is called and a test may change a
// switch in the meantime.
EngineDouble::Switches EngineDouble::switches() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return switches_;
}

// --- records -----------------------------------------------------------------------------------

void EngineDouble::record(EngineCall call) {
  // Calls are listed in the order in which they finish, not in which they begin, because each one
  // is recorded once its result is known.
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<EngineCall> EngineDouble::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<EngineCall> EngineDouble::callsOf(const std::string& function) const {
  std::vector<EngineCall> matching;
  // calls() returns a copy made under the lock, so moving entries out of it leaves the record
  // untouched.
  for (EngineCall& call : calls()) {
    if (call.function == function) matching.push_back(std::move(call));
  }
  return matching;
}

size_t EngineDouble::closeCount(uint32_t handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = closeCounts_.find(handle);
  // A handle that was never closed has no entry and counts as 0.
  return found == closeCounts_.end() ? 0 : found->second;
}

std::vector<const void*> EngineDouble::handedOutBuffers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handedOut_;
}

std::vector<const void*> EngineDouble::givenBackBuffers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return givenBack_;
}

size_t EngineDouble::liveBufferCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_.size();
}

// True when each buffer the double handed out has come back, in whatever order. Addresses can
// repeat, since malloc may reuse a freed one: two rounds with the same address give it twice in
// both lists. A real engine buffer that is given back makes this false, because handedOut_ holds
// the double's own buffers only.
bool EngineDouble::buffersBalanced() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Sorts copies, so the records keep their order for handedOutBuffers and givenBackBuffers.
  std::vector<const void*> out = handedOut_;
  std::vector<const void*> back = givenBack_;
  std::sort(out.begin(), out.end());
  std::sort(back.begin(), back.end());
  return live_.empty() && out == back;
}

// --- the engine functions ----------------------------------------------------------------------

uint32_t EngineDouble::createHandle(uint32_t reserved) {
  // A refused creation gives 0 and does not reach the real engine, so no real handle is left open.
  const uint32_t handle = switches().failCreateHandle ? 0 : realApi().createHandle(reserved);
  // There is no handle to pass in yet, so the record has 0 there and the new handle as the result.
  EngineCall call = makeCall("avldrCreateHandle", 0, handle);
  call.argument = reserved;
  record(std::move(call));
  return handle;
}

int32_t EngineDouble::loadModule(uint32_t handle, uint32_t modules, uint32_t reserved) {
  // Any value other than 0 is returned as it is, and the real engine does not see the call. 0
  // means forward.
  const int32_t refusal = switches().loadModuleResult;
  const int32_t result = refusal ? refusal : realApi().loadModule(handle, modules, reserved);
  EngineCall call = makeCall("avldrLoadModule", handle, result);
  call.argument = modules;
  record(std::move(call));
  return result;
}

int32_t EngineDouble::initialize(uint32_t a, uint32_t b, uint32_t flags, uint32_t c, uint32_t d,
                                 uint32_t e, uint32_t f, uint32_t* handle) {
  const Switches current = switches();
  // Read before the call, because the engine or the switch below may change *handle. The record
  // shows what the caller passed in, or 0 for a null pointer.
  const uint32_t given = handle ? *handle : 0;
  int32_t result = current.initializeResult;
  if (!result) result = realApi().initialize(a, b, flags, c, d, e, f, handle);
  // Overwrites the handle only after a success, so the caller gets a success code together with
  // handle 0.
  if (!result && current.initializeZeroesHandle && handle) *handle = 0;
  EngineCall call = makeCall("avworkInitialize", given, result);
  call.argument = flags;
  record(std::move(call));
  return result;
}

uint32_t EngineDouble::getHandleVersion(uint32_t handle) {
  const std::optional<uint32_t> override = switches().version;
  // Asked even when the version is overridden, so the real engine sees the same calls either way.
  const uint32_t real = realApi().getHandleVersion(handle);
  // The switch is optional, so a version of 0 can be set too and is not mistaken for no override.
  const uint32_t version = override ? *override : real;
  record(makeCall("avldrGetHandleVersion", handle, version));
  return version;
}

int32_t EngineDouble::getPulsesInfo(uint32_t handle, void* info, uint32_t reserved) {
  const Switches current = switches();
  int32_t result = current.pulsesInfoResult;
  if (!result) result = realApi().getPulsesInfo(handle, info, reserved);
  // Changes the record only after a successful real call, so the fields that no switch covers keep
  // the engine's values.
  if (!result && current.pulsesInfo) {
    AvPulsesInfo values;
    // Copied out and back because info is an untyped pointer that need not be aligned for the
    // struct. It must have room for a whole AvPulsesInfo.
    std::memcpy(&values, info, sizeof values);
    values.firstPulseCount = current.pulsesInfo->firstPulseCount;
    values.secondPulseCount = current.pulsesInfo->secondPulseCount;
    values.lastPulseTime = current.pulsesInfo->lastPulseTime;
    std::memcpy(info, &values, sizeof values);
  }
  EngineCall call = makeCall("avscanGetPulsesInfo", handle, result);
  call.argument = reserved;
  record(std::move(call));
  return result;
}

int32_t EngineDouble::closeModule(uint32_t handle, uint32_t a, uint32_t b) {
  const int32_t result = realApi().closeModule(handle, a, b);
  record(makeCall("avldrCloseModule", handle, result));
  // Locked only after record has returned: record takes the same mutex, which is not recursive, so
  // holding it across that call would block for ever.
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts each close of the handle, whatever the engine answered, so a second close shows as 2.
  ++closeCounts_[handle];
  return result;
}

int32_t EngineDouble::insertNewPulse(uint32_t handle, const uint8_t* pulse, uint32_t length,
                                     uint32_t reserved) {
  const int32_t refusal = switches().insertPulseResult;
  const int32_t result =
      refusal ? refusal : realApi().insertNewPulse(handle, pulse, length, reserved);
  // The pulse is recorded as the payload, also when the switch refuses it, so a test can check
  // what was sent.
  EngineCall call = makeCall("avscanInsertNewPulse", handle, result, nullptr, 0, pulse, length);
  call.argument = reserved;
  record(std::move(call));
  return result;
}

int32_t EngineDouble::handleUnknownCommand(uint32_t handle, int32_t type, const uint8_t* header,
                                           uint32_t headerLength, const uint8_t* payload,
                                           uint32_t payloadLength) {
  // No switch applies here: the call goes to the real engine each time and its answer is returned
  // unchanged.
  const int32_t result =
      realApi().handleUnknownCommand(handle, type, header, headerLength, payload, payloadLength);
  EngineCall call = makeCall("avstrupHandleUnknownCommand", handle, result, header, headerLength,
                             payload, payloadLength);
  call.type = type;
  record(std::move(call));
  return result;
}

int32_t EngineDouble::transformCommand(uint32_t handle, int32_t type, const uint8_t* header,
                                       uint32_t headerLength, uint8_t** newHeader,
                                       uint32_t* newHeaderLength, const uint8_t* payload,
                                       uint32_t payloadLength, uint8_t** newPayload,
                                       uint32_t* newPayloadLength) {
  // The switch is a reference into the temporary copy from switches(), which lives until this
  // whole statement ends and so outlasts the call to transform.
  const int32_t result = transform(
      switches().commandTransform,
      [&] {
        return realApi().transformCommand(handle, type, header, headerLength, newHeader,
                                          newHeaderLength, payload, payloadLength, newPayload,
                                          newPayloadLength);
      },
      newHeader, newHeaderLength, newPayload, newPayloadLength);
  // Records the input header and payload, not the transformed ones. The double's own output
  // buffers are found through handedOutBuffers.
  EngineCall call = makeCall("avstrupTransformCommand", handle, result, header, headerLength,
                             payload, payloadLength);
  call.type = type;
  record(std::move(call));
  return result;
}

int32_t EngineDouble::transformRequest(uint32_t handle, const uint8_t* header,
                                       uint32_t headerLength, uint8_t** newHeader,
                                       uint32_t* newHeaderLength, const uint8_t* body,
                                       uint32_t bodyLength, uint8_t** newBody,
                                       uint32_t* newBodyLength) {
  // Same path as transformCommand, but with its own switch, so a test can make one of the two fail
  // while the other works.
  const int32_t result = transform(
      switches().requestTransform,
      [&] {
        return realApi().transformRequest(handle, header, headerLength, newHeader, newHeaderLength,
                                          body, bodyLength, newBody, newBodyLength);
      },
      newHeader, newHeaderLength, newBody, newBodyLength);
  record(
      makeCall("avstrupTransformRequest", handle, result, header, headerLength, body, bodyLength));
  return result;
}

// Shared by both transform functions. A set result wins and skips forward, and an error from the
// real engine is passed on with the outputs as it left them. Only after a success are the set
// outputs put in place.
int32_t EngineDouble::transform(const TransformSwitch& transform,
                                const std::function<int32_t()>& forward, uint8_t** header,
                                uint32_t* headerLength, uint8_t** payload,
                                uint32_t* payloadLength) {
  if (transform.result) return transform.result;
  const int32_t result = forward();
  if (result) return result;
  // Header and payload are replaced independently, each only if its switch is set and the caller
  // gave a place for both pointer and length. A switch set to an empty string still counts: the
  // caller then gets a non-null buffer with length 0.
  if (transform.header && header && headerLength) {
    *header = handOutCopy(*transform.header);
    *headerLength = static_cast<uint32_t>(transform.header->size());
  }
  if (transform.payload && payload && payloadLength) {
    *payload = handOutCopy(*transform.payload);
    *payloadLength = static_cast<uint32_t>(transform.payload->size());
  }
  return result;
}

uint8_t* EngineDouble::handOutCopy(const std::string& bytes) {
  // At least one byte, so an empty output is still a non-null buffer.
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(bytes.size() + 1));
  // Thrown before the buffer is listed anywhere. The guard around the exported function turns it
  // into the out-of-memory code.
  if (!buffer) throw std::bad_alloc();
  std::memcpy(buffer, bytes.data(), bytes.size());
  std::lock_guard<std::mutex> lock(mutex_);
  // Listing it in live_ is what lets deallocateBuffer recognise it later as memory from malloc and
  // not from the real engine.
  live_.insert(buffer);
  handedOut_.push_back(buffer);
  return buffer;
}

// Sends each buffer back to where it came from. One found in live_ is freed here; anything else,
// including null, goes to the real engine, whose allocator must release its own memory.
void EngineDouble::deallocateBuffer(uint32_t handle, uint8_t* buffer) {
  bool ours = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    givenBack_.push_back(buffer);
    // Taken out of live_ before it is freed. The other way round, another thread could get the
    // same address from malloc and list it, and this erase would then remove the new entry.
    ours = live_.erase(buffer) == 1;
  }
  if (ours) {
    std::free(buffer);
  } else {
    realApi().deallocateBuffer(handle, buffer);
  }
  EngineCall call = makeCall("avstrupDeallocateBuffer", handle, 0);
  // Kept as an address to compare with, as the memory may already be gone.
  call.buffer = buffer;
  record(std::move(call));
}

}  // namespace mrv::test

// The definitions that replace libmrvEngLdr.so's in a test executable.
using mrv::test::EngineDouble;

#if defined(_WIN32)
namespace {
// Modules linked with the program are patched before main, as symbol binding does on ELF.
[[maybe_unused]] const bool redirectedAtStart = (EngineDouble::realApi(), true);
}  // namespace
#endif

extern "C" {

uint32_t avldrCreateHandle(uint32_t reserved) {
  // 0 is the failure value here because the function returns a handle, not an error code. It is
  // what failCreateHandle gives too.
  return guarded<uint32_t>(0, [&] { return EngineDouble::instance().createHandle(reserved); });
}

int32_t avldrLoadModule(uint32_t handle, uint32_t modules, uint32_t reserved) {
  // Running out of memory reaches the caller as an ordinary engine error code, so no exception
  // crosses the C interface.
  return guarded<int32_t>(MRV_RUNTIME_OUT_OF_MEMORY, [&] {
    return EngineDouble::instance().loadModule(handle, modules, reserved);
  });
}

int32_t avworkInitialize(uint32_t a, uint32_t b, uint32_t flags, uint32_t c, uint32_t d, uint32_t e,
                         uint32_t f, uint32_t* handle) {
  return guarded<int32_t>(MRV_RUNTIME_OUT_OF_MEMORY, [&] {
    return EngineDouble::instance().initialize(a, b, flags, c, d, e, f, handle);
  });
}

uint32_t avldrGetHandleVersion(uint32_t handle) {
  // There is no error code to return, so a failure shows as version 0.
  return guarded<uint32_t>(0, [&] { return EngineDouble::instance().getHandleVersion(handle); });
}

int32_t avscanGetPulsesInfo(uint32_t handle, void* record, uint32_t reserved) {
  return guarded<int32_t>(MRV_RUNTIME_OUT_OF_MEMORY, [&] {
    return EngineDouble::instance().getPulsesInfo(handle, record, reserved);
  });
}

int32_t avldrCloseModule(uint32_t handle, uint32_t a, uint32_t b) {
  // If recording fails, the caller gets an error although the real module has already been closed.
  return guarded<int32_t>(MRV_RUNTIME_OUT_OF_MEMORY,
                          [&] { return EngineDouble::instance().closeModule(handle, a, b); });
}

int32_t avscanInsertNewPulse(uint32_t handle, const uint8_t* pulse, uint32_t length,
                             uint32_t reserved) {
  return guarded<int32_t>(MRV_RUNTIME_OUT_OF_MEMORY, [&] {
    return EngineDouble::instance().insertNewPulse(handle, pulse, length, reserved);
  });
}

int32_t avstrupHandleUnknownCommand(uint32_t handle, int32_t type, const uint8_t* header,
                                    uint32_t headerLength, const uint8_t* payload,
                                    uint32_t payloadLength) {
  return guarded<int32_t>(MRV_RUNTIME_OUT_OF_MEMORY, [&] {
    return EngineDouble::instance().handleUnknownCommand(handle, type, header, headerLength,
                                                         payload, payloadLength);
  });
}

int32_t avstrupTransformCommand(uint32_t handle, int32_t type, const uint8_t* header,
                                uint32_t headerLength, uint8_t** newHeader,
                                uint32_t* newHeaderLength, const uint8_t* payload,
                                uint32_t payloadLength, uint8_t** newPayload,
                                uint32_t* newPayloadLength) {
  return guarded<int32_t>(MRV_RUNTIME_OUT_OF_MEMORY, [&] {
    return EngineDouble::instance().transformCommand(handle, type, header, headerLength, newHeader,
                                                     newHeaderLength, payload, payloadLength,
                                                     newPayload, newPayloadLength);
  });
}

int32_t avstrupTransformRequest(uint32_t handle, const uint8_t* header, uint32_t headerLength,
                                uint8_t** newHeader, uint32_t* newHeaderLength, const uint8_t* body,
                                uint32_t bodyLength, uint8_t** newBody, uint32_t* newBodyLength) {
  return guarded<int32_t>(MRV_RUNTIME_OUT_OF_MEMORY, [&] {
    return EngineDouble::instance().transformRequest(handle, header, headerLength, newHeader,
                                                     newHeaderLength, body, bodyLength, newBody,
                                                     newBodyLength);
  });
}

void avstrupDeallocateBuffer(uint32_t handle, uint8_t* buffer) {
  // The function returns nothing, but guarded needs a result type, so the lambda gives a 0 that is
  // thrown away. A failure to record is swallowed, as there is no way to report it to the caller.
  guarded<int>(0, [&] {
    EngineDouble::instance().deallocateBuffer(handle, buffer);
    return 0;
  });
}

}  // extern "C"

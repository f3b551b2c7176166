#include "session/StreamingUpdateClient.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "api/ResultCodes.h"
#include "host/mrvCmnBS.h"
#include "host/mrvCmnOS.h"
#include "host/mrvEngLdr.h"
#include "mrv/platform/Thread.h"

namespace mrv::strupdate {

namespace {

constexpr uint32_t kGuidLength = 32;
constexpr uint32_t kHardwareIdLength = 32;
constexpr size_t kGuidSourceUnits = 36;
// The longest single wait: one below the value that means "no limit".
constexpr uint64_t kLongestWaitMs = 0xFFFFFFFEull;
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000ull;
constexpr uint32_t kThreadPriority = 3;

bool isResetMarker(uint64_t value) {
  return value >= 0xFFFFFFFFFFFFFFFDull;
}

}  // namespace

int32_t installationIdToGuid(const char16_t* installationIdText, uint8_t* guid) {
  if (!guid || !installationIdText || installationIdText[0] == 0) return kResultInvalidInput;
  char16_t copy[kGuidSourceUnits + 2] = {};
  size_t length = 0;
  while (length < kGuidSourceUnits && installationIdText[length]) {
    copy[length] = installationIdText[length];
    ++length;
  }
  // Only a text cut at 36 units gets the closing brace of the braced GUID form.
  if (length == kGuidSourceUnits) copy[length] = u'}';
  std::fill(guid, guid + kGuidLength, 0);
  uint32_t stored = 0;
  for (size_t i = 0; copy[i] && copy[i + 1] && stored < kGuidLength;) {
    if (copy[i] == u'-') {
      ++i;
      continue;
    }
    guid[stored++] = static_cast<uint8_t>(copy[i] & 0xFF);
    guid[stored++] = static_cast<uint8_t>(copy[i + 1] & 0xFF);
    i += 2;
  }
  return kResultOk;
}

StreamingUpdateClient::StreamingUpdateClient(const char* serverHost, StatusCallback statusCallback,
                                             int32_t clientType, const char16_t* installationIdText,
                                             platform::CriticalSection* wakeUpLock)
    : serverHost_(serverHost),
      statusCallback_(statusCallback),
      clientType_(clientType),
      wakeUpLock_(wakeUpLock) {
  StrUpyRequestHeader& saved = stateFile_.savedHeader();
  StrUpyRequestHeader& header = requestHeader_.edit();
  uint8_t guid[kGuidLength];
  if (installationIdToGuid(installationIdText, guid) == kResultOk) {
    header.set_guid(reinterpret_cast<const char*>(guid), kGuidLength);
    saved.set_guid(reinterpret_cast<const char*>(guid), kGuidLength);
  }
  header.set_round_time(kInitialRoundTime);
  header.clear_qstats();
  header.set_client_type(clientType);
  uint8_t hardwareId[kHardwareIdLength] = {};
  if (GetHardwareId(0, hardwareId) == 0) {
    header.set_hardware_id(reinterpret_cast<const char*>(hardwareId), kHardwareIdLength);
    saved.set_hardware_id(reinterpret_cast<const char*>(hardwareId), kHardwareIdLength);
  }
  saved.set_round_time(kInitialRoundTime);
  saved.clear_qstats();
  errorDump_.Clear();
  if (serverHost_ && dep_eventCreate(0, &wakeEvent_, 0, 0) == 0) wakeEventReady_ = true;
  loadSessionState();
}

StreamingUpdateClient::~StreamingUpdateClient() {
  requestStop();
  if (workerThread_) {
    threadStop(workerThread_, kWorkerStopTimeoutMs);
    workerThread_ = 0;
    workerRunning_ = 0;
  }
  // A worker that outlived the time-out still uses this object: freeing it now would let it
  // write into released memory, so wait for it to leave. The library's own paths come here
  // through destroy(), which never lets a host thread wait here for long.
  while (workerInside_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (wakeEventReady_) dep_eventDelete(wakeEvent_);
}

bool StreamingUpdateClient::destroy(std::unique_ptr<StreamingUpdateClient> session,
                                    uint32_t waitMs) {
  if (!session) return true;
  session->requestStop();
  if (session->workerThread_) {
    // On the worker's own thread (a host calling in from its callback) this returns at once.
    threadStop(session->workerThread_, waitMs);
    session->workerThread_ = 0;
    session->workerRunning_ = 0;
  }
  if (!session->workerInside_.load()) return true;
  session->hostDetached_ = true;
  StreamingUpdateClient* held = session.release();
  // The destructor waits for the worker on the reaper's thread. Without a reaper the session is
  // never freed, which is still sound: its worker may use it to the end.
  try {
    platform::Thread::start(&reap, held);
  } catch (const std::bad_alloc&) {
  }
  return false;
}

int32_t StreamingUpdateClient::reap(void* session) {
  delete static_cast<StreamingUpdateClient*>(session);
  return 0;
}

void StreamingUpdateClient::requestStop() {
  stopRequested_ = 1;
  stopDescriptor_.signal();
  if (wakeEventReady_) dep_eventRelease(wakeEvent_);
}

int32_t StreamingUpdateClient::start(uint32_t engineModule) {
  if (!wakeEventReady_) {
    avldrCloseModule(engineModule, 0, 0);
    return kResultNotInitialized;
  }
  if (silentUntil_.load() == kSilentForGood) {
    avldrCloseModule(engineModule, 0, 0);
    return kResultOk;
  }
  if (isResetMarker(silentUntil_.load())) silentUntil_ = 0;
  stopWorker();
  // A stop signal that no wait consumed would cut the new worker's first wait short.
  dep_eventWait(wakeEvent_, 0);
  stopDescriptor_.clear();
  stopRequested_ = 0;
  workerRunning_ = 1;
  engine_.install(engineModule);
  workerInside_ = true;
  const int32_t result =
      threadStart(&StreamingUpdateClient::workerMain, &workerThread_, this, kThreadPriority, 0);
  if (result != 0) {
    workerRunning_ = 0;
    workerInside_ = false;
    workerThread_ = 0;
  }
  return result;
}

void StreamingUpdateClient::stopWorker() {
  if (!workerThread_) return;
  requestStop();
  threadStop(workerThread_, MRV_INFINITE);
  workerThread_ = 0;
  workerRunning_ = 0;
}

int32_t StreamingUpdateClient::workerMain(void* argument) {
  auto* session = static_cast<StreamingUpdateClient*>(argument);
  const int32_t result = session->run();
  session->workerRunning_ = 0;
  if (session->runEndHook_) session->runEndHook_();
  session->engine_.closeModule();
  session->workerInside_ = false;  // the last access to the session
  return result;
}

int32_t StreamingUpdateClient::acquireBuffers() {
  // A payload shown from the buffers being replaced must not outlive them.
  payload_.clear();
  // calloc, not a zeroing new: a block this large comes zeroed from the system, so its pages are
  // not touched (and made resident) before the first response needs them.
  receiveBuffer_.data.reset(static_cast<uint8_t*>(std::calloc(kReceiveBufferCapacity, 1)));
  viaBuffer_.data.reset(static_cast<uint8_t*>(std::calloc(kViaBufferCapacity, 1)));
  if (!receiveBuffer_.data || !viaBuffer_.data) {
    releaseBuffers();
    return kResultOutOfMemory;
  }
  receiveBuffer_.used = 0;
  receiveBuffer_.capacity = kReceiveBufferCapacity;
  viaBuffer_.used = 0;
  viaBuffer_.capacity = kViaBufferCapacity;
  return kResultOk;
}

void StreamingUpdateClient::releaseBuffers() {
  payload_.clear();
  receiveBuffer_ = ByteBuffer();
  viaBuffer_ = ByteBuffer();
}

// --- connection state, waits and back-off ----------------------------------------------------

int32_t StreamingUpdateClient::connectionStatus() {
  if (!workerRunning_.load() || connectionFailed_.load()) return 0;
  return transfer_.exists() ? 1 : 0;
}

void StreamingUpdateClient::tellHost() {
  if (statusCallback_ && !hostDetached_.load()) statusCallback_(connectionStatus());
}

int32_t StreamingUpdateClient::resetTransfer(int flags) {
  const int32_t result = transfer_.reset(flags);
  if (flags != TransferHandles::kRebuild) tellHost();
  return result;
}

bool StreamingUpdateClient::waitForWake(uint64_t milliseconds) {
  do {
    const uint64_t piece = std::min(milliseconds, kLongestWaitMs);
    if (dep_eventWait(wakeEvent_, static_cast<uint32_t>(piece)) != MRV_RUNTIME_WAIT_TIMEOUT) {
      return true;
    }
    milliseconds -= piece;
  } while (milliseconds > 0);
  return false;
}

bool StreamingUpdateClient::backOff(uint32_t seconds) {
  transfer_.reset(TransferHandles::kRelease);
  tellHost();
  if (waitForWake(static_cast<uint64_t>(seconds) * 1000)) {
    if (stopRequested_.load()) return false;
    silentUntil_ = 0;
  }
  // A failure here shows in the next exchange, which then backs off again.
  transfer_.reset(TransferHandles::kCreate);
  tellHost();
  return true;
}

bool StreamingUpdateClient::waitOutSilence() {
  uint64_t now = 0;
  dep_timeGetSystemTime(&now);
  const uint32_t seed = (dep_osGetCurrentThreadId() + dep_osGetCurrentProcessID()) ^
                        (dep_osGetTickCount() + static_cast<uint32_t>(now));
  std::srand(seed);
  const uint64_t until = silentUntil_.load();
  if (dep_timeCompareFile(until, now) != 1) return true;
  const uint64_t remaining = until - now;
  resetTransfer(TransferHandles::kRelease);
  if (!waitForWake((remaining / kFileTimeUnitsPerSecond) * 1000)) return true;
  if (stopRequested_.load()) return false;
  silentUntil_ = 0;
  return true;
}

bool StreamingUpdateClient::resumeAfterWake() {
  if (stopRequested_.load()) return false;
  silentUntil_ = 0;
  return true;
}

void StreamingUpdateClient::connectNow() {
  if (workerRunning_.load()) {
    if (!connectionFailed_.load() && transfer_.exists()) return;
    if (workerRunning_.load() && wakeEventReady_ && !transfer_.exists()) {
      dep_eventPulse(wakeEvent_);
    }
    return;
  }
  // The loop has ended, but its worker may still be closing the engine module: the restart
  // waits for it, so it never takes over a handle that is being closed.
  stopWorker();
  silentUntil_ = 0;
  start(engine_.module());
}

// --- session state file ----------------------------------------------------------------------

void StreamingUpdateClient::loadSessionState() {
  uint64_t until = silentUntil_.load();
  stateFile_.load(requestHeader_.edit(), until);
  silentUntil_ = until;
}

void StreamingUpdateClient::saveSessionState() {
  stateFile_.save(requestHeader_.message(), silentUntil_);
}

void StreamingUpdateClient::setSilence(uint32_t seconds) {
  silentUntil_ = SessionStateFile::silenceEnd(seconds);
  saveSessionState();
}

void StreamingUpdateClient::snapshotSavedState() {
  stateFile_.snapshot(requestHeader_.message(), silentUntil_);
}

}  // namespace mrv::strupdate

// One long-lived conversation with one update server: the client's identity, the request
// header that doubles as the session's state, the HTTP handles, the scan-engine module and a
// worker thread that runs the session loop.
//
// The class is one object with several subsystems' operations; their definitions live with their
// subsystem: lifecycle, connection state and waits in session/StreamingUpdateClient.cpp, the loop
// and dispatch in session/SessionLoop.cpp, framing and parsing in exchange/RequestFraming.cpp,
// the HTTP exchange in exchange/HttpTransport.cpp.
//
// Ownership: the library's two session slots own the sessions. A session owns its engine module
// (through EngineBridge), its HTTP handles, buffers and events; `serverHost` and `wakeUpLock`
// are process-wide and not owned.
// Threads: construction, destruction, start() and connectNow() run on host threads under the
// library lock (a session whose worker outlived destroy()'s wait is destroyed on a thread of its
// own once the worker has left); run() and everything it calls run on the worker. Host threads
// reach a running worker only through stopRequested (atomic) and the wake event. The status
// callback is called on the worker only, never under a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/ProxySettingsExt.h"
#include "config/SessionStateFile.h"
#include "engine/EngineBridge.h"
#include "exchange/CachedRequestHeader.h"
#include "exchange/ResponsePayload.h"
#include "exchange/ServerAddressList.h"
#include "exchange/TransferHandles.h"
#include "host/HostTypes.h"
#include "mrv/platform/Sync.h"
#include "mrv/platform/WakeDescriptor.h"
#include "session/PulseRetry.h"
#include "strupdate/strupdate.pb.h"

namespace mrv::strupdate {

using StatusCallback = void (*)(int32_t);

// Storage from std::calloc goes back through std::free.
struct CallocDeleter {
  void operator()(uint8_t* bytes) const noexcept { std::free(bytes); }
};

// A byte buffer of fixed capacity with a used length; empty (no storage) until allocated with
// std::calloc.
struct ByteBuffer {
  std::unique_ptr<uint8_t[], CallocDeleter> data;
  uint32_t used = 0;
  uint32_t capacity = 0;
};

constexpr uint32_t kReceiveBufferCapacity = 0x40000;
constexpr uint32_t kViaBufferCapacity = 65;
constexpr uint32_t kWorkerStopTimeoutMs = 30000;

// The 32 bytes of the request header's guid from the host's installation id text: dashes are
// skipped where a pair would begin, the low bytes of each pair of units are kept, a lone last
// unit is dropped, and unfilled bytes are zero. kResultInvalidInput for a missing output or an
// empty text.
int32_t installationIdToGuid(const char16_t* installationIdText, uint8_t* guid);

class StreamingUpdateClient {
 public:
  // serverHost may be null (the session then has no wake event and never starts).
  // installationIdText is read once, here.
  StreamingUpdateClient(const char* serverHost, StatusCallback statusCallback, int32_t clientType,
                        const char16_t* installationIdText, platform::CriticalSection* wakeUpLock);
  // Stops the worker and waits until it has left the session, then releases everything.
  virtual ~StreamingUpdateClient();
  // Stops the worker and destroys `session` once the worker has left it, waiting at most
  // `waitMs` on the calling thread. A worker held up in host code past that keeps the session:
  // the session no longer calls the host back and is destroyed on a thread of its own when the
  // worker leaves. True when the session was destroyed before the return.
  static bool destroy(std::unique_ptr<StreamingUpdateClient> session,
                      uint32_t waitMs = kWorkerStopTimeoutMs);
  StreamingUpdateClient(const StreamingUpdateClient&) = delete;
  StreamingUpdateClient& operator=(const StreamingUpdateClient&) = delete;

  // Takes the engine module (0: the session opens its own) and (re)starts the worker.
  int32_t start(uint32_t engineModule);
  // Hurries a waiting worker (pulse), or restarts an ended one, clearing any silence.
  void connectNow();
  // Asks the worker to stop and wakes its waits; does not wait.
  void requestStop();
  // 1 when the worker runs, the last exchange did not fail and a transfer handle exists.
  int32_t connectionStatus();

  // Host-side view.
  bool workerRunning() const { return workerRunning_.load(); }
  EngineBridge& engine() { return engine_; }
  uint64_t silentUntil() const { return silentUntil_.load(); }
  const StrUpyRequestHeader& requestHeader() const { return requestHeader_.message(); }

 private:
  friend struct StreamingUpdateClientTestPeer;  // tests reach the internals through it

  static int32_t workerMain(void* session);
  // Destroys a session handed over by destroy(), once its worker has left.
  static int32_t reap(void* session);
  // Stops a running worker, or lets an ended one finish releasing what it holds, and forgets it.
  void stopWorker();

  // --- the loop (session/SessionLoop.cpp) ---
  int32_t run();
  // One exchange and its dispatch; false when the loop must end at once (its result in *result).
  bool iterate(int32_t& result);
  // After a failed exchange with `host`: false when the loop must end.
  bool recoverFromFailure(const std::string& host);
  // false when the loop must end at once (Shutup of 0 seconds, or a stop during its wait).
  bool dispatch(int32_t& result);
  bool handleShutup(int32_t& result);
  void handleReject(int32_t& result);
  void handleWakeUp();
  void resetAccount();
  void engineStep(EngineStep step);
  // ENGINE_INSERT_PULSE, and what a refusal does to the pulse's stream (see PulseRetry).
  void insertPulse();
  int32_t messageType() const;

  // --- framing and parsing (exchange/RequestFraming.cpp) ---
  void buildRequestPayload();
  // The URL of the next request; false when the header cannot be framed (it does not serialize,
  // is longer than 255 bytes, or the encoder refuses). Throws std::bad_alloc when memory runs
  // out (runExchange turns that into kResultOutOfMemory).
  bool buildRequestUrl(const std::string& host, std::string& url);
  int32_t parseResponse(const uint8_t* bytes, uint32_t length);
  // The response header's qstat, round_time and ciid as one change; refused (kResultFailed, and
  // reported) when it would leave the next request unframable.
  int32_t adoptResponseHeader(const StrUpyResponseHeader& response);
  // Tells the server, with the next request, what the client refused: `text` as the dump, with
  // an error code, without which no report goes out.
  void reportRefusal(std::string_view text);
  int32_t recordResponseQstat(const QSTAT& qstat);
  // The payload then shows `bytes`, which stay unchanged until the payload is cleared or kept
  // (clearReceiveBuffers keeps it before it clears).
  int32_t storePayload(const uint8_t* bytes, uint32_t length);
  int32_t echoXor() const;
  int32_t recordErrorDump(const uint8_t* bytes, uint32_t length);
  void fillErrorReport(ErrorDump& out);
  void fillProxyReport(StrUpyRequestPayloadProxy& out);
  void clearReceiveBuffers();

  // --- the HTTP exchange (exchange/HttpTransport.cpp) ---
  int32_t runExchange(const std::string& host);
  static size_t writeCallback(char* data, size_t size, size_t count, void* session);
  static size_t headerCallback(char* data, size_t size, size_t count, void* session);

  int32_t acquireBuffers();
  void releaseBuffers();

  int32_t resetTransfer(int flags);
  bool backOff(uint32_t seconds);
  bool waitOutSilence();
  bool resumeAfterWake();
  // Waits on the wake event for `milliseconds`, in pieces that fit the 32-bit wait.
  // true when woken, false when the time ran out.
  bool waitForWake(uint64_t milliseconds);
  void tellHost();

  void loadSessionState();
  void saveSessionState();
  void setSilence(uint32_t seconds);
  void snapshotSavedState();

  const char* serverHost_;
  bool wakeEventReady_ = false;
  std::atomic<int32_t> stopRequested_{0};
  // Readable while a stop is requested, so a transfer waiting on its sockets ends at once.
  platform::WakeDescriptor stopDescriptor_;
  std::atomic<int32_t> workerRunning_{0};
  ResponsePayload payload_;
  ByteBuffer receiveBuffer_;
  ByteBuffer viaBuffer_;
  // Set when a response did not fit receiveBuffer_: the exchange then fails as a whole.
  bool receiveOverflow_ = false;
  TransferHandles transfer_;
  EngineBridge engine_;
  int32_t echoXorSum_ = 0;
  mrvHandle workerThread_ = 0;
  // Set from threadStart until workerMain's last step; the destructor waits for it to clear.
  std::atomic<bool> workerInside_{false};
  // Tests widen the end of a run with this: called on the worker once its loop has ended, before
  // it releases the engine module. Set before the worker starts, or before a stop it reads.
  std::function<void()> runEndHook_;
  mrvHandle wakeEvent_ = 0;
  std::atomic<uint64_t> silentUntil_{0};
  ServerAddressList addressList_;
  ProxySettingsExt proxySettings_;
  std::string requestBody_;
  CachedRequestHeader requestHeader_;
  ErrorDump errorDump_;
  PulseRetry pulseRetry_;
  SessionStateFile stateFile_;
  std::atomic<int32_t> connectionFailed_{0};
  StatusCallback statusCallback_;
  // Set once the host has let go of the session while its worker still ran (destroy()).
  std::atomic<bool> hostDetached_{false};
  int32_t clientType_;
  platform::CriticalSection* wakeUpLock_;
};

}  // namespace mrv::strupdate

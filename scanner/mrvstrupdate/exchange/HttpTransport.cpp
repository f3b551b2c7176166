// One HTTP exchange with the update server: libcurl's multi interface driven by a loop that
// waits (Env::waitForSockets) on libcurl's sockets and the session's stop descriptor, so a stop
// never waits for the server and no descriptor number is too high for the wait.
// Runs on the session's worker only; the handles are used without transferLock, which guards
// only their creation and release.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "api/HostDefaults.h"
#include "api/ResultCodes.h"
#include "exchange/RoundTime.h"
#include "mrv/platform/Env.h"
#include "session/StreamingUpdateClient.h"

namespace mrv::strupdate {

namespace {

constexpr long kHttpOk = 200;
// The longest single wait of the loop: a stop is seen at once anyway, through its descriptor.
constexpr long kTurnTimeoutMs = 1000;
// The loop's own result for a failed wait, in libcurl's numbering (CURLM_OUT_OF_MEMORY).
constexpr int kWaitFailed = 4;
constexpr char kCheckSocketText[] = "CheckCurSock";
constexpr char kTooLargeText[] = "ResponseTooLarge";
constexpr char kViaName[] = "Via";
// The copy starts at the line's seventh byte, one past where the value begins: the server side
// has always seen the value without its first byte.
constexpr size_t kViaCopyOffset = 6;

// The header list of one exchange and the transfer's place in the multi handle, both undone on
// every path out of the exchange: the transfer leaves the multi handle first, then the list goes
// (the easy handle is told to forget it, so nothing points at freed memory).
class ExchangeScope {
 public:
  ExchangeScope(CURLM* multi, CURL* transfer) : multi_(multi), transfer_(transfer) {}
  ~ExchangeScope() {
    if (added_) curl_multi_remove_handle(multi_, transfer_);
    if (transfer_) curl_easy_setopt(transfer_, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers_);
  }
  ExchangeScope(const ExchangeScope&) = delete;
  ExchangeScope& operator=(const ExchangeScope&) = delete;

  bool append(const char* line) {
    curl_slist* extended = curl_slist_append(headers_, line);
    if (!extended) return false;
    headers_ = extended;
    return true;
  }
  bool addToMulti() {
    added_ = curl_multi_add_handle(multi_, transfer_) == CURLM_OK;
    return added_;
  }
  curl_slist* headers() const { return headers_; }

 private:
  CURLM* multi_;
  CURL* transfer_;
  curl_slist* headers_ = nullptr;
  bool added_ = false;
};

template <typename Value>
bool setOption(CURL* transfer, CURLoption option, Value value) {
  return curl_easy_setopt(transfer, option, value) == CURLE_OK;
}

// "Expect:" keeps libcurl from waiting for a 100-continue before it sends a body.
bool buildHeaders(ExchangeScope& scope, bool withBody, const std::string& hostHeader) {
  return scope.append("Content-Type: application/octet-stream") &&
         scope.append("Pragma: no-cache") && scope.append("Connection: keep-alive") &&
         (!withBody || scope.append("Expect:")) && scope.append(hostHeader.c_str());
}

bool setProxyOptions(CURL* transfer, const ProxySettingsExt& proxy) {
  if (proxy.proxyType == http::ProxySettings::kDirect) return true;
  const long type =
      proxy.proxyType == http::ProxySettings::kSocks4 ? CURLPROXY_SOCKS4 : CURLPROXY_HTTP;
  if (!setOption(transfer, CURLOPT_PROXYTYPE, type) ||
      !setOption(transfer, CURLOPT_PROXY, proxy.proxyName.c_str()) ||
      !setOption(transfer, CURLOPT_PROXYPORT, static_cast<long>(proxy.port))) {
    return false;
  }
  if (proxy.authorization == http::ProxySettings::kNoAuthorization) return true;
  const long authentication = proxy.authorization == http::ProxySettings::kBasicAuthorization
                                  ? static_cast<long>(CURLAUTH_BASIC)
                                  : static_cast<long>(CURLAUTH_NTLM);
  const std::string credentials = proxy.credentials();
  return setOption(transfer, CURLOPT_PROXYAUTH, authentication) &&
         setOption(transfer, CURLOPT_PROXYUSERPWD, credentials.c_str());
}

// libcurl does not copy the POST body: `body` must stay unchanged until the exchange ends.
bool setMethodOptions(CURL* transfer, const std::string& body) {
  if (body.empty()) return setOption(transfer, CURLOPT_HTTPGET, 1L);
  return setOption(transfer, CURLOPT_POST, 1L) &&
         setOption(transfer, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size())) &&
         setOption(transfer, CURLOPT_POSTFIELDS, body.data());
}

// What one exchange tells libcurl besides the proxy.
struct TransferRequest {
  const std::string& body;  // libcurl does not copy it: unchanged until the exchange ends
  const std::string& url;
  int32_t timeoutSeconds;
  curl_slist* headers;
  curl_write_callback onBody;
  curl_write_callback onHeader;
  void* session;  // the callbacks' user data
};

// In this order; the first option that fails ends it.
bool setTransferOptions(CURL* transfer, const TransferRequest& request) {
  return setMethodOptions(transfer, request.body) &&
         setOption(transfer, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
         setOption(transfer, CURLOPT_URL, request.url.c_str()) &&
         setOption(transfer, CURLOPT_TIMEOUT, static_cast<long>(request.timeoutSeconds)) &&
         setOption(transfer, CURLOPT_NOSIGNAL, 1L) &&
         setOption(transfer, CURLOPT_PORT, static_cast<long>(hostDefaults().port)) &&
         setOption(transfer, CURLOPT_HTTPHEADER, request.headers) &&
         setOption(transfer, CURLOPT_WRITEFUNCTION, request.onBody) &&
         setOption(transfer, CURLOPT_WRITEDATA, request.session) &&
         setOption(transfer, CURLOPT_HEADERFUNCTION, request.onHeader) &&
         setOption(transfer, CURLOPT_HEADERDATA, request.session);
}

// The turn's wait: libcurl's own timer when it is due sooner, never longer than the turn.
long turnTimeout(CURLM* multi) {
  long suggested = -1;
  if (curl_multi_timeout(multi, &suggested) != CURLM_OK || suggested < 0) return kTurnTimeoutMs;
  return std::min(suggested, kTurnTimeoutMs);
}

// What one turn waits on: libcurl's sockets, then the stop descriptor (when there is one).
struct TurnWatches {
  std::vector<platform::SocketWatch> all;
  size_t curlCount = 0;
};

// The socket a ready turn remembers: the first readable one, or else the first writable one.
platform::SocketHandle readySocket(const TurnWatches& turn) {
  for (const uint32_t side : {platform::kSocketReadable, platform::kSocketWritable}) {
    for (size_t i = 0; i < turn.curlCount; ++i) {
      if (turn.all[i].ready & side) return turn.all[i].socket;
    }
  }
  return platform::kNoSocket;
}

int curlEvents(uint32_t ready) {
  int events = 0;
  if (ready & platform::kSocketReadable) events |= CURL_CSELECT_IN;
  if (ready & platform::kSocketWritable) events |= CURL_CSELECT_OUT;
  if (ready & platform::kSocketFailed) events |= CURL_CSELECT_ERR;
  return events;
}

// Waits until one of libcurl's sockets or the stop descriptor is ready, or the turn's time has
// passed. With no socket to wait on it still waits (on the stop descriptor alone) unless
// libcurl wants to go on at once, so the worker never spins. CURLM_OK, CURLM_BAD_HANDLE, or
// kWaitFailed.
int waitForActivity(CURLM* multi, platform::SocketHandle stopDescriptor, TransferHandles& transfer,
                    TurnWatches& turn) {
  if (!multi) return CURLM_BAD_HANDLE;
  turn.all = transfer.sockets();
  turn.curlCount = turn.all.size();
  const long timeout = turnTimeout(multi);
  if (turn.curlCount == 0 && timeout == 0) return CURLM_OK;
  if (stopDescriptor != platform::kNoSocket) {
    turn.all.push_back({stopDescriptor, platform::kSocketReadable, 0});
  }
  const int ready = transfer.env().waitForSockets(turn.all.data(), turn.all.size(),
                                                  static_cast<uint32_t>(timeout));
  if (ready < 0) return kWaitFailed;
  const platform::SocketHandle socket = readySocket(turn);
  if (socket != platform::kNoSocket) transfer.setSocket(socket);
  return CURLM_OK;
}

// Lets libcurl act on what the wait found: each ready socket, or its timers when none was.
int act(CURLM* multi, const TurnWatches& turn, int* running) {
  bool acted = false;
  for (size_t i = 0; i < turn.curlCount; ++i) {
    const platform::SocketWatch& watch = turn.all[i];
    if (watch.ready == 0) continue;
    acted = true;
    const CURLMcode code = curl_multi_socket_action(multi, static_cast<curl_socket_t>(watch.socket),
                                                    curlEvents(watch.ready), running);
    if (code != CURLM_OK) return code;
  }
  return acted ? CURLM_OK : curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, running);
}

// True when the socket kept from the last exchange no longer exists; it is then forgotten.
bool keptSocketVanished(TransferHandles& transfer) {
  const platform::SocketHandle kept = transfer.socket();
  if (kept == platform::kNoSocket || transfer.env().socketExists(kept)) return false;
  transfer.setSocket(platform::kNoSocket);
  return true;
}

// The transfer's completion message, when there is one.
bool readCompletion(CURLM* multi, CURLcode& code) {
  bool completed = false;
  int pending = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &pending)) {
    if (message->msg != CURLMSG_DONE) continue;
    code = message->data.result;
    completed = true;
  }
  return completed;
}

bool connectionMade(CURL* transfer) {
  double seconds = 0.0;
  return curl_easy_getinfo(transfer, CURLINFO_CONNECT_TIME, &seconds) == CURLE_OK && seconds > 0.0;
}

// What the transfer loop works on; all of it the session's.
struct TransferLoop {
  CURLM* multi;
  CURL* transfer;
  TransferHandles& handles;
  const std::atomic<int32_t>& stopRequested;
  std::atomic<int32_t>& connectionFailed;
  platform::SocketHandle stopDescriptor;
};

// Runs the transfer until it completes, fails or a stop is requested: CURLM_OK, libcurl's error
// or kWaitFailed. libcurl is driven through its socket interface, which names every socket it
// waits on whatever its number.
template <typename TellHost>
int driveTransfer(const TransferLoop& loop, TellHost tellHost) {
  int running = 0;
  int code = curl_multi_socket_action(loop.multi, CURL_SOCKET_TIMEOUT, 0, &running);
  TurnWatches turn;
  while (!loop.stopRequested.load() && running != 0 && code == CURLM_OK) {
    // The host learns that the server is reachable again before the response arrives.
    if (loop.connectionFailed.load() && connectionMade(loop.transfer) &&
        loop.connectionFailed.exchange(0)) {
      tellHost();
    }
    code = waitForActivity(loop.multi, loop.stopDescriptor, loop.handles, turn);
    if (code == CURLM_OK) code = act(loop.multi, turn, &running);
  }
  return code;
}

const uint8_t* textBytes(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

}  // namespace

int32_t StreamingUpdateClient::runExchange(const std::string& host) {
  try {
    bool changed = false;
    const int32_t refreshed = proxySettings_.refresh(changed);
    if (refreshed != kResultOk) return refreshed;
    if (changed && transfer_.reset(TransferHandles::kRebuild) != kResultOk) {
      return kResultNotInitialized;
    }
    if (keptSocketVanished(transfer_)) {
      recordErrorDump(textBytes(kCheckSocketText), sizeof kCheckSocketText - 1);
      return kResultFailed;
    }
    buildRequestPayload();
    const std::string hostHeader = "Host: " + host;
    std::string url;
    // A header that cannot be framed is no lack of memory: the exchange just fails.
    if (!buildRequestUrl(host, url)) return kResultFailed;
    CURL* transfer = transfer_.transfer();
    ExchangeScope scope(transfer_.multi(), transfer);
    if (!buildHeaders(scope, !requestBody_.empty(), hostHeader) ||
        !setProxyOptions(transfer, proxySettings_) ||
        !setTransferOptions(
            transfer, {requestBody_, url, transferTimeLimit(requestHeader_.message().round_time()),
                       scope.headers(), &writeCallback, &headerCallback, this}) ||
        !scope.addToMulti()) {
      return kResultFailed;
    }
    CURLM* multi = transfer_.multi();
    const int code = driveTransfer({multi, transfer, transfer_, stopRequested_, connectionFailed_,
                                    stopDescriptor_.descriptor()},
                                   [this] { tellHost(); });
    CURLcode completion = CURLE_OK;
    // A stop, or a loop that ended on an error, leaves no completion to judge.
    if (code != CURLM_OK || !readCompletion(multi, completion)) return kResultFailed;
    if (completion != CURLE_OK) {
      char text[32];
      const int length =
          std::snprintf(text, sizeof text, "CurlErr %x", static_cast<unsigned>(completion));
      recordErrorDump(textBytes(text), static_cast<uint32_t>(length));
      return kResultCurlBase + completion;
    }
    long status = kHttpOk;
    // An unreadable status counts as 200.
    if (curl_easy_getinfo(transfer, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = kHttpOk;
    if (status != kHttpOk) {
      errorDump_.set_error_code(static_cast<int32_t>(status));
      recordErrorDump(receiveBuffer_.data.get(), receiveBuffer_.used);
      return kResultFailed;
    }
    // Parts of the body were dropped: what is left must never be parsed as a frame.
    if (receiveOverflow_) {
      recordErrorDump(textBytes(kTooLargeText), sizeof kTooLargeText - 1);
      return kResultFailed;
    }
    return kResultOk;
  } catch (const std::bad_alloc&) {
    return kResultOutOfMemory;
  }
}

size_t StreamingUpdateClient::writeCallback(char* data, size_t size, size_t count, void* session) {
  const size_t length = size * count;
  auto* self = static_cast<StreamingUpdateClient*>(session);
  ByteBuffer& buffer = self->receiveBuffer_;
  // Once a chunk is dropped the rest is dropped too, so the body is never spliced. The full
  // size is still taken, which keeps the connection usable.
  if (!self->receiveOverflow_ && buffer.data && length <= buffer.capacity - buffer.used) {
    std::memcpy(buffer.data.get() + buffer.used, data, length);
    buffer.used += static_cast<uint32_t>(length);
  } else if (length > 0) {
    self->receiveOverflow_ = true;
  }
  return length;
}

size_t StreamingUpdateClient::headerCallback(char* data, size_t size, size_t count, void* session) {
  const size_t length = size * count;
  ByteBuffer& via = static_cast<StreamingUpdateClient*>(session)->viaBuffer_;
  if (via.data && length > kViaCopyOffset && via.used + length <= via.capacity &&
      std::memcmp(data, kViaName, sizeof kViaName - 1) == 0) {
    std::memcpy(via.data.get(), data + kViaCopyOffset, length - kViaCopyOffset);
    via.used = static_cast<uint32_t>(length - kViaCopyOffset);
  }
  return length;
}

}  // namespace mrv::strupdate

#include "exchange/TransferHandles.h"

#include <algorithm>
#include <new>

#include "api/ResultCodes.h"
#include "host/mrvCmnBS.h"

namespace mrv::strupdate {

namespace {

// libcurl's answer to a socket callback that could not keep up.
constexpr int kCallbackFailed = -1;

uint32_t wantedOf(int what) {
  uint32_t wanted = 0;
  if (what & CURL_POLL_IN) wanted |= platform::kSocketReadable;
  if (what & CURL_POLL_OUT) wanted |= platform::kSocketWritable;
  return wanted;
}

}  // namespace

TransferHandles::TransferHandles() {
  dep_csCreate(&lock_);
}

TransferHandles::~TransferHandles() {
  reset(kRelease);
  dep_csDelete(lock_);
}

int32_t TransferHandles::reset(int flags) {
  dep_csWait(lock_);
  socket_ = platform::kNoSocket;
  if (flags & kRelease) releaseLocked();
  if (flags & kCreate) createLocked();
  const int32_t result = (flags & kCreate) && !transfer_ ? kResultNotInitialized : kResultOk;
  dep_csRelease(lock_);
  return result;
}

bool TransferHandles::exists() {
  dep_csWait(lock_);
  const bool present = transfer_ != nullptr;
  dep_csRelease(lock_);
  return present;
}

int TransferHandles::onSocket(CURL*, curl_socket_t socket, int what, void* handles, void*) {
  return static_cast<TransferHandles*>(handles)->track(static_cast<platform::SocketHandle>(socket),
                                                       what);
}

int TransferHandles::track(platform::SocketHandle socket, int what) {
  const auto known = std::find_if(sockets_.begin(), sockets_.end(),
                                  [socket](const auto& watch) { return watch.socket == socket; });
  if (what == CURL_POLL_REMOVE) {
    if (known != sockets_.end()) sockets_.erase(known);
    return 0;
  }
  if (known != sockets_.end()) {
    known->wanted = wantedOf(what);
    return 0;
  }
  try {
    sockets_.push_back({socket, wantedOf(what), 0});
  } catch (const std::bad_alloc&) {
    return kCallbackFailed;
  }
  return 0;
}

void TransferHandles::releaseLocked() {
  if (transfer_) curl_easy_cleanup(transfer_);
  if (multi_) curl_multi_cleanup(multi_);
  transfer_ = nullptr;
  multi_ = nullptr;
  sockets_.clear();
}

void TransferHandles::createLocked() {
  // A create without a release first must not leak the handles it replaces.
  releaseLocked();
  multi_ = curl_multi_init();
  if (!multi_) return;
  if (curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &TransferHandles::onSocket) != CURLM_OK ||
      curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this) != CURLM_OK) {
    releaseLocked();
    return;
  }
  transfer_ = curl_easy_init();
  // A name lookup still running when the transfer ends is left to finish on its own, rather
  // than waited for: a stop must not hang on a resolver. A libcurl without the option waits.
  if (transfer_) curl_easy_setopt(transfer_, CURLOPT_QUICK_EXIT, 1L);
}

}  // namespace mrv::strupdate

#include "exchange/TransferHandles.h"

#include "api/ResultCodes.h"
#include "host/mrvCmnBS.h"

namespace mrv::strupdate {

TransferHandles::TransferHandles() {
  dep_csCreate(&lock_);
}

TransferHandles::~TransferHandles() {
  reset(kRelease);
  dep_csDelete(lock_);
}

int32_t TransferHandles::reset(int flags) {
  dep_csWait(lock_);
  socket_ = -1;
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

void TransferHandles::releaseLocked() {
  if (transfer_) curl_easy_cleanup(transfer_);
  if (multi_) curl_multi_cleanup(multi_);
  transfer_ = nullptr;
  multi_ = nullptr;
}

void TransferHandles::createLocked() {
  // A create without a release first must not leak the handles it replaces.
  releaseLocked();
  multi_ = curl_multi_init();
  if (multi_) transfer_ = curl_easy_init();
}

}  // namespace mrv::strupdate

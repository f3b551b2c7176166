// The libcurl handles of one session: one easy handle driven by one multi handle, kept across
// exchanges so that the server connection is reused, and the socket of the current transfer.
//
// Ownership: owns both handles and its lock (dep_cs*). Threads: the session's worker creates,
// releases and uses the handles; host threads only ask whether a transfer handle exists, under
// the lock.
#pragma once

#include <curl/curl.h>

#include <cstdint>

#include "host/HostTypes.h"

namespace mrv::strupdate {

class TransferHandles {
 public:
  enum Flags : int { kRelease = 1, kCreate = 2, kRebuild = 3 };

  TransferHandles();
  ~TransferHandles();
  TransferHandles(const TransferHandles&) = delete;
  TransferHandles& operator=(const TransferHandles&) = delete;

  // Under the lock: forgets the socket, then releases (kRelease) and/or creates (kCreate) the
  // handles. 0, or kResultNotInitialized when creating left no transfer handle.
  int32_t reset(int flags);
  // Whether a transfer handle exists, read under the lock.
  bool exists();

  CURL* transfer() const { return transfer_; }
  CURLM* multi() const { return multi_; }
  int32_t socket() const { return socket_; }
  void setSocket(int32_t socket) { socket_ = socket; }

 private:
  void releaseLocked();
  void createLocked();

  mrvHandle lock_ = 0;
  CURL* transfer_ = nullptr;
  CURLM* multi_ = nullptr;
  int32_t socket_ = -1;
};

}  // namespace mrv::strupdate

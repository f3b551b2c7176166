// The libcurl handles of one session: one easy handle driven by one multi handle, kept across
// exchanges so that the server connection is reused; the sockets libcurl waits on, as its socket
// callback reports them; and the socket of the current transfer.
//
// Ownership: owns both handles and its lock (dep_cs*); the Env is not owned and outlives this
// object. Threads: the session's worker creates, releases and uses the handles; host threads
// only ask whether a transfer handle exists, under the lock. libcurl calls the socket callback
// on the thread that drives or releases the handles.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <vector>

#include "host/HostTypes.h"
#include "mrv/platform/Env.h"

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
  platform::SocketHandle socket() const { return socket_; }
  void setSocket(platform::SocketHandle socket) { socket_ = socket; }
  // libcurl's sockets and what it waits for on each (`ready` unused); changes only inside
  // libcurl calls on the handles.
  const std::vector<platform::SocketWatch>& sockets() const { return sockets_; }

  // The waits of the transfer and the check of the kept socket go through `env`.
  platform::Env& env() const { return *env_; }
  void useEnv(platform::Env* env) { env_ = env; }

 private:
  static int onSocket(CURL* transfer, curl_socket_t socket, int what, void* handles, void*);
  int track(platform::SocketHandle socket, int what);
  void releaseLocked();
  void createLocked();

  mrvHandle lock_ = 0;
  CURL* transfer_ = nullptr;
  CURLM* multi_ = nullptr;
  platform::SocketHandle socket_ = platform::kNoSocket;
  std::vector<platform::SocketWatch> sockets_;
  platform::Env* env_ = platform::Env::defaultEnv();
};

}  // namespace mrv::strupdate

// Feeds arbitrary response bodies to the session's response parsing, then frames the next
// request from whatever state that left: no input may crash it, leak, or make it frame a request
// whose header does not fit its length byte.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "StreamingUpdateClientTestPeer.h"
#include "mrv/platform/Sync.h"

namespace {

using mrv::strupdate::StreamingUpdateClient;
using Peer = mrv::strupdate::StreamingUpdateClientTestPeer;

StreamingUpdateClient& session() {
  static mrv::platform::CriticalSection wakeUpLock;
  static StreamingUpdateClient* client = [] {
    // The session reads and writes its state file in the data folder: keep it out of the way.
    char folder[] = "/tmp/mrvfuzz-XXXXXX";
    if (::mkdtemp(folder)) {
      ::setenv("MARVO_DATA_PATH", folder, 1);
      ::setenv("MARVO_LOG_PATH", folder, 1);
    }
    auto* made = new StreamingUpdateClient("127.0.0.1", nullptr, 0, u"fuzz", &wakeUpLock);
    Peer::acquireBuffers(*made);
    return made;
  }();
  return *client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StreamingUpdateClient& client = session();
  Peer::header(client).Clear();
  Peer::header(client).set_round_time(300);
  Peer::errorDump(client).Clear();
  Peer::setPayload(client, std::string());
  if (size > UINT32_MAX) return 0;
  if (Peer::parseResponse(client, data, static_cast<uint32_t>(size)) == 0) {
    Peer::echoXorSum(client) = Peer::echoXor(client);
  }
  Peer::buildRequestPayload(client);
  std::string url;
  if (Peer::buildRequestUrl(client, "127.0.0.1", url) && url.size() < 16) std::abort();
  return 0;
}

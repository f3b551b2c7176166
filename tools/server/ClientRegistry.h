// The clients the server knows, by ciid. A request without a ciid is a new client and gets a
// fresh random ciid; until the client sends it back, further requests without a ciid from the
// same guid are taken as that client again (its ciid is sent again), so an answer that never
// arrived does not start a second client. A ciid this server did not make (an earlier run, or a
// forgotten client) is taken as it is.
//
// Not thread-safe: the owner holds its lock around every call. A record stays at its address
// while anyone shares it; forget() only drops the registry's share.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "mrvwire/strupdate.pb.h"
#include "server/ClientRecord.h"

namespace mrv::server {

class ClientRegistry {
 public:
  struct Admission {
    ClientRecord* client = nullptr;
    bool isNew = false;  // first seen by this server: it starts the script
  };

  ClientRegistry();

  Admission admit(const wire::StrUpyRequestHeader& header);
  ClientRecord* find(const std::string& ciid);
  // The registry's share of a known record, for an exchange that must outlive a forget().
  std::shared_ptr<ClientRecord> share(const ClientRecord& client);
  std::vector<ClientRecord*> all();
  std::vector<const ClientRecord*> all() const;
  size_t size() const { return byCiid_.size(); }

  // Returns whether the client was known.
  bool forget(const std::string& ciid);
  size_t forgetAll();
  // Forgets the clients without an exchange in flight last seen before `before`.
  size_t forgetIdle(std::chrono::steady_clock::time_point before);

 private:
  ClientRecord& add(std::string ciid, const std::string& guid, bool confirmed);
  void remove(std::map<uint64_t, std::shared_ptr<ClientRecord>>::iterator entry);
  std::string freshCiid();

  struct Entry {
    ClientRecord* record;
    uint64_t serial;
  };
  std::map<uint64_t, std::shared_ptr<ClientRecord>> inOrder_;  // by serial: oldest first
  std::unordered_map<std::string, Entry> byCiid_;
  std::unordered_map<std::string, ClientRecord*> unconfirmedByGuid_;
  uint64_t nextSerial_ = 0;
  std::mt19937_64 random_;
};

}  // namespace mrv::server

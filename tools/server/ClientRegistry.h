// The clients the server knows, by ciid. A request without a ciid is a new client and gets a
// fresh random ciid; until the client sends it back, further requests without a ciid from the
// same guid are taken as that client again (its ciid is sent again), so an answer that never
// arrived does not start a second client. A ciid this server did not make (an earlier run) is
// taken as it is.
//
// Not thread-safe: the owner holds its lock around every call. Records are never removed and
// stay at their address.
#pragma once

#include <cstddef>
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
  std::vector<ClientRecord*> all();
  std::vector<const ClientRecord*> all() const;
  size_t size() const { return byCiid_.size(); }

 private:
  ClientRecord& add(std::string ciid, const std::string& guid, bool confirmed);
  std::string freshCiid();

  std::unordered_map<std::string, std::unique_ptr<ClientRecord>> byCiid_;
  std::vector<ClientRecord*> inOrder_;
  std::unordered_map<std::string, ClientRecord*> unconfirmedByGuid_;
  std::mt19937_64 random_;
};

}  // namespace mrv::server

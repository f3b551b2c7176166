#include "server/ClientRegistry.h"

namespace mrv::server {

namespace {
constexpr size_t kCiidBytes = 8;
}  // namespace

ClientRegistry::ClientRegistry() : random_(std::random_device{}()) {}

ClientRegistry::Admission ClientRegistry::admit(const wire::StrUpyRequestHeader& header) {
  const std::string& guid = header.guid();
  if (header.has_ciid() && !header.ciid().empty()) {
    if (ClientRecord* known = find(header.ciid())) {
      if (!known->confirmed) {
        known->confirmed = true;
        const auto waiting = unconfirmedByGuid_.find(known->guid);
        if (waiting != unconfirmedByGuid_.end() && waiting->second == known) {
          unconfirmedByGuid_.erase(waiting);
        }
      }
      return {known, false};
    }
    return {&add(header.ciid(), guid, true), true};
  }
  if (!guid.empty()) {
    const auto waiting = unconfirmedByGuid_.find(guid);
    if (waiting != unconfirmedByGuid_.end()) return {waiting->second, false};
  }
  ClientRecord& fresh = add(freshCiid(), guid, false);
  if (!guid.empty()) unconfirmedByGuid_[guid] = &fresh;
  return {&fresh, true};
}

ClientRecord* ClientRegistry::find(const std::string& ciid) {
  const auto found = byCiid_.find(ciid);
  return found == byCiid_.end() ? nullptr : found->second.get();
}

std::vector<ClientRecord*> ClientRegistry::all() {
  return inOrder_;
}

std::vector<const ClientRecord*> ClientRegistry::all() const {
  return {inOrder_.begin(), inOrder_.end()};
}

ClientRecord& ClientRegistry::add(std::string ciid, const std::string& guid, bool confirmed) {
  auto record = std::make_unique<ClientRecord>();
  record->ciid = std::move(ciid);
  record->guid = guid;
  record->confirmed = confirmed;
  ClientRecord& added = *record;
  inOrder_.push_back(record.get());
  byCiid_.emplace(added.ciid, std::move(record));
  return added;
}

std::string ClientRegistry::freshCiid() {
  std::string ciid(kCiidBytes, '\0');
  do {
    const uint64_t value = random_();
    for (size_t i = 0; i < kCiidBytes; ++i) ciid[i] = static_cast<char>(value >> (8 * i));
  } while (byCiid_.count(ciid) != 0);
  return ciid;
}

}  // namespace mrv::server

/*
 * Keeps each client record in a shared pointer, held in a map by serial, and finds it through two
 * indexes: by ciid, and by guid for clients that have not yet sent their ciid back. admit() looks
 * in the ciid index first, then in the guid index, and makes a record when neither has one.
 * Forgetting one client or the idle ones goes through remove(), which keeps the three maps in
 * step.
 */
#include "server/ClientRegistry.h"

namespace mrv::server {

namespace {
constexpr size_t kCiidBytes = 8;
}  // namespace

ClientRegistry::ClientRegistry() : random_(std::random_device{}()) {}

ClientRegistry::Admission ClientRegistry::admit(const wire::StrUpyRequestHeader& header) {
  const std::string& guid = header.guid();
  if (header.has_ciid() && !header.ciid().empty()) {
    // A known ciid coming back proves that the answer carrying it arrived, so the guid no longer
    // stands for this client: the next request without a ciid from that guid makes a new one.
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
  // An empty guid is not entered, or unrelated clients that send none would be taken for one
  // another.
  if (!guid.empty()) unconfirmedByGuid_[guid] = &fresh;
  return {&fresh, true};
}

ClientRecord* ClientRegistry::find(const std::string& ciid) {
  const auto found = byCiid_.find(ciid);
  return found == byCiid_.end() ? nullptr : found->second.record;
}

std::shared_ptr<ClientRecord> ClientRegistry::share(const ClientRecord& client) {
  const auto found = byCiid_.find(client.ciid);
  if (found == byCiid_.end()) return nullptr;
  return inOrder_.at(found->second.serial);
}

std::vector<ClientRecord*> ClientRegistry::all() {
  std::vector<ClientRecord*> records;
  records.reserve(inOrder_.size());
  for (const auto& [serial, record] : inOrder_) records.push_back(record.get());
  return records;
}

std::vector<const ClientRecord*> ClientRegistry::all() const {
  std::vector<const ClientRecord*> records;
  records.reserve(inOrder_.size());
  for (const auto& [serial, record] : inOrder_) records.push_back(record.get());
  return records;
}

bool ClientRegistry::forget(const std::string& ciid) {
  const auto found = byCiid_.find(ciid);
  if (found == byCiid_.end()) return false;
  remove(inOrder_.find(found->second.serial));
  return true;
}

size_t ClientRegistry::forgetAll() {
  const size_t count = inOrder_.size();
  inOrder_.clear();
  byCiid_.clear();
  unconfirmedByGuid_.clear();
  return count;
}

size_t ClientRegistry::forgetIdle(std::chrono::steady_clock::time_point before) {
  size_t count = 0;
  for (auto entry = inOrder_.begin(); entry != inOrder_.end();) {
    const ClientRecord& client = *entry->second;
    // The iterator moves on before remove() erases its entry; erasing from a std::map leaves the
    // other iterators valid.
    const auto current = entry++;
    if (client.inFlight != 0 || client.seen >= before) continue;
    remove(current);
    ++count;
  }
  return count;
}

ClientRecord& ClientRegistry::add(std::string ciid, const std::string& guid, bool confirmed) {
  auto record = std::make_shared<ClientRecord>();
  record->ciid = std::move(ciid);
  record->guid = guid;
  record->confirmed = confirmed;
  record->seen = std::chrono::steady_clock::now();
  ClientRecord& added = *record;
  const uint64_t serial = nextSerial_++;
  // The ciid must not be in the index yet, as emplace() would keep the old entry; admit() has
  // looked it up and freshCiid() has tested it.
  byCiid_.emplace(added.ciid, Entry{&added, serial});
  inOrder_.emplace(serial, std::move(record));
  return added;
}

void ClientRegistry::remove(std::map<uint64_t, std::shared_ptr<ClientRecord>>::iterator entry) {
  const ClientRecord& client = *entry->second;
  const auto waiting = unconfirmedByGuid_.find(client.guid);
  // A confirmed client may share its guid with a newer one still waiting; that one's entry has to
  // stay.
  if (waiting != unconfirmedByGuid_.end() && waiting->second == &client) {
    unconfirmedByGuid_.erase(waiting);
  }
  byCiid_.erase(client.ciid);
  // This comes last: it may free the record that `client` refers to.
  inOrder_.erase(entry);
}

std::string ClientRegistry::freshCiid() {
  std::string ciid(kCiidBytes, '\0');
  do {
    const uint64_t value = random_();
    // The lowest byte goes first: 0x0102 gives the bytes 02 01 and six zeros.
    for (size_t i = 0; i < kCiidBytes; ++i) ciid[i] = static_cast<char>(value >> (8 * i));
  } while (byCiid_.count(ciid) != 0);
  return ciid;
}

}  // namespace mrv::server

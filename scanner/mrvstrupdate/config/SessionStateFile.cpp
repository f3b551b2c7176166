#include "config/SessionStateFile.h"

#include <exception>
#include <string>
#include <string_view>

#include "config/CrtNumbers.h"
#include "exchange/RequestFraming.h"
#include "host/mrvCmnBS.h"
#include "host/mrvCmnOS.h"
#include "mrv/platform/Text.h"

namespace mrv::strupdate {
namespace {

constexpr char16_t kFileName[] = u"marvo5.ini";
constexpr char16_t kSection[] = u"Common";
// Capacities the product has always read these keys with; longer values are cut.
constexpr uint32_t kStatusCapacity = 2048;
constexpr uint32_t kWakeUpCapacity = 20;
// Stream ids up to this one are the session's own and are never persisted.
constexpr int32_t kLastTransientId = 2;
constexpr uint64_t kFileTimeUnitsPerSecond = 10'000'000;
// A silence whose end cannot be computed lasts for the rest of this run: start() turns this
// marker into 0, so it never outlives the run the way kSilentForGood would.
constexpr uint64_t kSilentForThisRun = 0xFFFFFFFFFFFFFFFFull;

struct KeyNames {
  const char16_t* status;
  const char16_t* wakeUp;
  const char16_t* roundTime;
};

KeyNames keyNames(bool useZrcKeys) {
  if (useZrcKeys) {
    return {u"LastStrUpdateCIIDZrc", u"StrUpdateWakeUpZrc", u"RoundTimeZrc"};
  }
  return {u"LastStrUpdateCIID", u"StrUpdateWakeUp", u"RoundTime"};
}

// Built at every load and every save that writes: the data folder may change while the host
// runs. A save with nothing to write needs no path.
std::u16string stateFilePath() {
  return platform::toText(fsGetMarvoDataPath()) + u"\\" + kFileName;
}

// Allocation failures from the message classes or the texts end the operation quietly; what
// was already done stays.
template <typename Body>
void guarded(Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception&) {
  }
}

// Each pair of characters is one byte; an odd last character is ignored. A pair that is not
// hex still gives a byte (usually 0), as the product's own reader did.
std::string decodeHexPairs(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (size_t at = 0; at + 1 < text.size(); at += 2) {
    bytes.push_back(static_cast<char>(crtWideToUint64Hex(text.substr(at, 2)) & 0xFF));
  }
  return bytes;
}

void appendHex(std::u16string& text, uint64_t value, int digits) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    text.push_back(kDigits[(value >> shift) & 0xF]);
  }
}

// Empty when the message has no bytes or cannot be serialized; then the other keys are still
// written.
std::u16string encodeStatus(const StrUpyRequestHeader& message) noexcept {
  try {
    const size_t size = message.ByteSizeLong();
    std::string bytes(size, '\0');
    if (size == 0 || !message.SerializeToArray(bytes.data(), static_cast<int>(size))) return {};
    std::u16string text;
    text.reserve(2 * size);
    for (unsigned char byte : bytes) appendHex(text, byte, 2);
    return text;
  } catch (const std::exception&) {
    return {};
  }
}

bool isPersistable(const QSTAT& entry) {
  return entry.has_id() && entry.id() > kLastTransientId && entry.has_time_stamp();
}

void appendIdAndStamp(StrUpyRequestHeader& header, const QSTAT& entry) {
  QSTAT* copy = header.add_qstats();
  copy->set_id(entry.id());
  copy->set_time_stamp(entry.time_stamp());
}

// The persistable stream states of `live`, without its ciid.
StrUpyRequestHeader persistableStreams(const StrUpyRequestHeader& live) {
  StrUpyRequestHeader streams;
  for (const QSTAT& entry : live.qstats()) {
    if (isPersistable(entry)) appendIdAndStamp(streams, entry);
  }
  return streams;
}

// A stamp at or after now cannot be trusted (the clock was set back, or the file edited);
// dropping the entry makes the server send that stream again.
void restoreStatus(const StrUpyRequestHeader& stored, StrUpyRequestHeader& live) {
  const int64_t now = SessionStateFile::secondsSince2012();
  for (const QSTAT& entry : stored.qstats()) {
    if (!entry.has_id() || !entry.has_time_stamp()) continue;
    if (now == 0 || entry.time_stamp() < now) appendIdAndStamp(live, entry);
  }
  if (stored.has_ciid()) live.set_ciid(stored.ciid());
}

void loadStatus(const std::u16string& path, const char16_t* key, StrUpyRequestHeader& live) {
  char16_t text[kStatusCapacity] = {};
  const uint32_t count =
      iniGetPrivateProfileString(kSection, key, u"", text, kStatusCapacity, path.c_str());
  if (count <= 1) return;
  const std::string bytes = decodeHexPairs(std::u16string_view(text, count));
  StrUpyRequestHeader stored;
  // The partial parse keeps the message classes from logging about a damaged file.
  if (bytes.empty() || !stored.ParsePartialFromString(bytes) || !stored.IsInitialized()) return;
  StrUpyRequestHeader restored(live);
  restoreStatus(stored, restored);
  // A state the next request could not carry would lock the client out for good: it is taken
  // as unreadable.
  if (!leavesRoomToFrame(restored)) return;
  live.Swap(&restored);
}

void loadWakeUp(const std::u16string& path, const char16_t* key, uint64_t& silentUntil) {
  char16_t text[kWakeUpCapacity] = {};
  const uint32_t count =
      iniGetPrivateProfileString(kSection, key, u"", text, kWakeUpCapacity, path.c_str());
  if (count > 1) silentUntil = crtWideToUint64Hex(std::u16string_view(text, count));
}

void saveState(const std::u16string& path, const KeyNames& keys, StrUpyRequestHeader& filtered,
               const StrUpyRequestHeader& live, uint64_t silentUntil) {
  if (live.has_ciid()) filtered.set_ciid(live.ciid());
  // With nothing to record the key is left alone, so an older status stays.
  const std::u16string status = encodeStatus(filtered);
  if (!status.empty()) {
    iniWritePrivateProfileString(kSection, keys.status, status.c_str(), path.c_str());
  }
  std::u16string wakeUp;
  appendHex(wakeUp, silentUntil, 16);
  iniWritePrivateProfileString(kSection, keys.wakeUp, wakeUp.c_str(), path.c_str());
  iniWritePrivateProfileInt(kSection, keys.roundTime, live.round_time(), path.c_str());
}

}  // namespace

SessionStateFile::SessionStateFile(bool useZrcKeys) : useZrcKeys_(useZrcKeys) {}

void SessionStateFile::load(StrUpyRequestHeader& live, uint64_t& silentUntil) {
  guarded([&] {
    const std::u16string path = stateFilePath();
    const KeyNames keys = keyNames(useZrcKeys_);
    loadStatus(path, keys.status, live);
    loadWakeUp(path, keys.wakeUp, silentUntil);
    live.set_round_time(
        iniGetPrivateProfileInt(kSection, keys.roundTime, kInitialRoundTime, path.c_str()));
    snapshot(live, silentUntil);
  });
}

void SessionStateFile::save(const StrUpyRequestHeader& live, uint64_t silentUntil) {
  if (!differs(live, silentUntil)) return;
  guarded([&] {
    StrUpyRequestHeader filtered = persistableStreams(live);
    saveState(stateFilePath(), keyNames(useZrcKeys_), filtered, live, silentUntil);
    snapshot(live, silentUntil);
  });
}

void SessionStateFile::snapshot(const StrUpyRequestHeader& live, uint64_t silentUntil) {
  guarded([&] {
    // guid and hardware_id belong to the session and stay.
    savedHeader_.clear_ciid();
    savedHeader_.clear_round_time();
    savedHeader_.clear_qstats();
    savedSilentUntil_ = silentUntil;
    if (live.has_ciid()) savedHeader_.set_ciid(live.ciid());
    if (live.has_round_time()) savedHeader_.set_round_time(live.round_time());
    for (const QSTAT& entry : live.qstats()) {
      if (isPersistable(entry)) appendIdAndStamp(savedHeader_, entry);
    }
  });
}

// Reads the persistable entries of `live` where they are: the saved-status message is built
// only for a write.
bool SessionStateFile::differs(const StrUpyRequestHeader& live, uint64_t silentUntil) const {
  if (silentUntil != savedSilentUntil_) return true;
  if (live.has_round_time() != savedHeader_.has_round_time()) return true;
  if (live.has_round_time() && live.round_time() != savedHeader_.round_time()) return true;
  if (live.has_ciid() != savedHeader_.has_ciid()) return true;
  if (live.has_ciid() && live.ciid() != savedHeader_.ciid()) return true;
  int persistable = 0;
  for (const QSTAT& entry : live.qstats()) {
    if (!isPersistable(entry)) continue;
    ++persistable;
    if (!savedHasEntry(entry.id(), entry.time_stamp())) return true;
  }
  return persistable != savedHeader_.qstats_size();
}

bool SessionStateFile::savedHasEntry(int32_t id, int64_t timeStamp) const {
  for (const QSTAT& entry : savedHeader_.qstats()) {
    if (entry.has_id() && entry.id() == id && entry.has_time_stamp() &&
        entry.time_stamp() == timeStamp) {
      return true;
    }
  }
  return false;
}

StrUpyRequestHeader SessionStateFile::filteredMessage(const StrUpyRequestHeader& live) {
  StrUpyRequestHeader filtered;
  guarded([&] {
    filtered = persistableStreams(live);
    if (live.has_ciid()) filtered.set_ciid(live.ciid());
  });
  return filtered;
}

uint64_t SessionStateFile::silenceEnd(uint32_t seconds) {
  if (seconds == 0) return kSilentForGood;
  uint64_t now = 0;
  if (dep_timeGetSystemTime(&now) != MRV_RUNTIME_OK) return kSilentForThisRun;
  return now + static_cast<uint64_t>(seconds) * kFileTimeUnitsPerSecond;
}

int64_t SessionStateFile::secondsSince2012() {
  MrvSystemTime start2012 = {};
  start2012.year = 2012;
  start2012.month = 1;
  start2012.day = 1;
  uint64_t epoch = 0;
  uint64_t now = 0;
  if (dep_timeSystemToFile(&start2012, &epoch) != MRV_RUNTIME_OK) return 0;
  if (dep_timeGetSystemTime(&now) != MRV_RUNTIME_OK || now <= epoch) return 0;
  return static_cast<int64_t>((now - epoch) / kFileTimeUnitsPerSecond);
}

}  // namespace mrv::strupdate

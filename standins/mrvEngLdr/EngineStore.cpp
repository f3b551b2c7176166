#include "EngineStore.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

#include "common/FileStore.h"
#include "host/HostTypes.h"
#include "mrv/platform/Env.h"
#include "mrv/platform/FileStore.h"
#include "mrv/platform/MachineFacts.h"

namespace mrv::standin {

namespace {

constexpr uint32_t kMaxCount = std::numeric_limits<uint32_t>::max();
// The counters cannot grow any further; the pulse is refused rather than wrapping to 0.
constexpr int32_t kDefinitionsFull = MRV_RUNTIME_ACCESS_DENIED;
constexpr const char kPulseSuffix[] = ".pulse";

// The number of a pulse file's name ("<digits>.pulse"); false for any other name and for
// numbers beyond the counters' range.
bool pulseNumber(const std::string& name, uint32_t* number) {
  const size_t suffixLength = sizeof kPulseSuffix - 1;
  if (name.size() <= suffixLength) return false;
  const size_t digits = name.size() - suffixLength;
  if (name.compare(digits, suffixLength, kPulseSuffix) != 0) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    value = value * 10 + static_cast<uint64_t>(name[i] - '0');
    if (value > kMaxCount) return false;
  }
  *number = static_cast<uint32_t>(value);
  return true;
}

std::string pulseFileName(uint64_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "%08llu%s", static_cast<unsigned long long>(number),
                kPulseSuffix);
  return name;
}

std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char byte : bytes) {
    const unsigned char value = static_cast<unsigned char>(byte);
    text.push_back(kDigits[value >> 4]);
    text.push_back(kDigits[value & 0x0F]);
  }
  return text;
}

std::string utcText(int64_t seconds) {
  std::tm parts{};
  char text[32] = "1970-01-01T00:00:00Z";
  if (platform::utcParts(seconds, &parts))
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

int32_t appendToFile(const std::string& path, const std::string& text) {
  return platform::appendToFile(path, text) == platform::kPlatformOk ? MRV_RUNTIME_OK
                                                                     : MRV_RUNTIME_ACCESS_DENIED;
}

// A pulse is on the disk before its insert returns, and so before the caller records it as
// received: the one sync of a pulse.
constexpr platform::ReplaceOptions kPulseSave{true, false};
// The counters are rebuilt from the pulse files, so losing their last update costs nothing: no
// sync. Both folders are swept when a handle loads, not on every pulse.
constexpr platform::ReplaceOptions kStateSave{false, false};

}  // namespace

EngineStore::EngineStore(std::string folder)
    : folder_(std::move(folder)),
      pulseFolder_(folder_ + "/pulses"),
      statePath_(folder_ + "/state.txt"),
      commandLogPath_(folder_ + "/commands.log") {}

int32_t EngineStore::open() const {
  const int32_t made = makeFolders(pulseFolder_);
  if (made != MRV_RUNTIME_OK) return made;
  platform::removeAbandonedTemporaries(folder_);
  platform::removeAbandonedTemporaries(pulseFolder_);
  EngineState state;
  return readState(&state);
}

int32_t EngineStore::readState(EngineState* state) const {
  std::string text;
  const int32_t read = readWholeFile(statePath_, &text);
  if (read == MRV_RUNTIME_FILE_NOT_FOUND) return rebuildState(state);
  if (read != MRV_RUNTIME_OK) return read;
  if (!EngineState::parse(text, state)) return rebuildState(state);
  countLaterPulses(state);
  return MRV_RUNTIME_OK;
}

int32_t EngineStore::rebuildState(EngineState* state) const {
  EngineState rebuilt;
  std::vector<std::string> names;
  const int32_t listed = platform::listFolder(pulseFolder_, &names);
  if (listed != platform::kPlatformOk) {
    if (listed != platform::kPlatformFileNotFound) return MRV_RUNTIME_ACCESS_DENIED;
    *state = rebuilt;
    return MRV_RUNTIME_OK;
  }
  for (const std::string& name : names) {
    uint32_t number = 0;
    platform::FileFacts facts;
    // Pulses are never empty (the engine refuses them): an empty pulse file is what a power loss
    // can leave of one whose name reached the disk before its contents.
    if (!pulseNumber(name, &number) || !platform::fileFacts(pulseFolder_ + "/" + name, &facts) ||
        facts.size == 0) {
      continue;
    }
    // Version is one more than the count and must stay within range too.
    rebuilt.firstPulseCount = std::max(rebuilt.firstPulseCount, std::min(number, kMaxCount - 1));
    rebuilt.lastPulseTime = std::max(rebuilt.lastPulseTime, facts.modified);
  }
  rebuilt.version = rebuilt.firstPulseCount + 1;
  *state = rebuilt;
  return MRV_RUNTIME_OK;
}

// Each pulse is written as "count + 1" before the state that counts it: the pulses that follow
// the count without a gap are those whose state update was lost.
void EngineStore::countLaterPulses(EngineState* state) const {
  platform::FileFacts facts;
  while (state->version < kMaxCount && state->firstPulseCount < kMaxCount &&
         platform::fileFacts(pulsePath(state->firstPulseCount + 1), &facts) && facts.size > 0) {
    ++state->version;
    ++state->firstPulseCount;
    state->lastPulseTime = std::max(state->lastPulseTime, facts.modified);
  }
}

std::string EngineStore::pulsePath(uint64_t number) const {
  return pulseFolder_ + "/" + pulseFileName(number);
}

int32_t EngineStore::insertPulse(const uint8_t* pulse, uint32_t length, int64_t now) const {
  return withFileLock(statePath_, [&]() -> int32_t {
    EngineState state;
    int32_t result = readState(&state);
    if (result != MRV_RUNTIME_OK) return result;
    if (state.version == kMaxCount || state.firstPulseCount == kMaxCount) return kDefinitionsFull;
    // Under the lock, after readState: nothing with contents is there, so nothing counted is
    // overwritten.
    const std::string path = pulsePath(uint64_t{state.firstPulseCount} + 1);
    result =
        replaceFile(path, std::string(reinterpret_cast<const char*>(pulse), length), kPulseSave);
    if (result != MRV_RUNTIME_OK) {
      platform::removeFile(path);
      return result;
    }
    ++state.version;
    ++state.firstPulseCount;
    state.lastPulseTime = now;
    result = replaceFile(statePath_, state.format(), kStateSave);
    if (result != MRV_RUNTIME_OK) platform::removeFile(path);
    return result;
  });
}

int32_t EngineStore::recordCommand(int32_t type, const std::string& header,
                                   const std::string& payload, int64_t now) const {
  const std::string line = utcText(now) + " type=" + std::to_string(type) +
                           " header=" + hex(header) + " payload=" + hex(payload) + "\n";
  return withFileLock(commandLogPath_, [&] { return appendToFile(commandLogPath_, line); });
}

}  // namespace mrv::standin

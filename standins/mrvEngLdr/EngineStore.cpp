#include "EngineStore.h"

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

bool isPulseFileName(const std::string& name) {
  const size_t suffixLength = sizeof kPulseSuffix - 1;
  if (name.size() <= suffixLength) return false;
  const size_t digits = name.size() - suffixLength;
  if (name.compare(digits, suffixLength, kPulseSuffix) != 0) return false;
  for (size_t i = 0; i < digits; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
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

}  // namespace

EngineStore::EngineStore(std::string folder)
    : folder_(std::move(folder)),
      pulseFolder_(folder_ + "/pulses"),
      statePath_(folder_ + "/state.txt"),
      commandLogPath_(folder_ + "/commands.log") {}

int32_t EngineStore::open() const {
  const int32_t made = makeFolders(pulseFolder_);
  if (made != MRV_RUNTIME_OK) return made;
  EngineState state;
  return readState(&state);
}

int32_t EngineStore::readState(EngineState* state) const {
  std::string text;
  const int32_t read = readWholeFile(statePath_, &text);
  if (read == MRV_RUNTIME_FILE_NOT_FOUND) return rebuildState(state);
  if (read != MRV_RUNTIME_OK) return read;
  return EngineState::parse(text, state) ? MRV_RUNTIME_OK : rebuildState(state);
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
    if (!isPulseFileName(name) || rebuilt.firstPulseCount == kMaxCount - 1) continue;
    ++rebuilt.firstPulseCount;
    int64_t modified = 0;
    if (platform::modificationTime(pulseFolder_ + "/" + name, &modified) &&
        modified > rebuilt.lastPulseTime) {
      rebuilt.lastPulseTime = modified;
    }
  }
  rebuilt.version = rebuilt.firstPulseCount + 1;
  *state = rebuilt;
  return MRV_RUNTIME_OK;
}

int32_t EngineStore::storePulse(const EngineState& state, const uint8_t* pulse, uint32_t length,
                                std::string* path) const {
  // Files left by a failed state write, or counts edited by hand, must never be overwritten.
  uint64_t number = uint64_t{state.firstPulseCount} + 1;
  while (platform::pathExists(pulseFolder_ + "/" + pulseFileName(number))) ++number;
  *path = pulseFolder_ + "/" + pulseFileName(number);
  return replaceFile(*path, std::string(reinterpret_cast<const char*>(pulse), length));
}

int32_t EngineStore::insertPulse(const uint8_t* pulse, uint32_t length, int64_t now) const {
  return withFileLock(statePath_, [&]() -> int32_t {
    EngineState state;
    int32_t result = readState(&state);
    if (result != MRV_RUNTIME_OK) return result;
    if (state.version == kMaxCount || state.firstPulseCount == kMaxCount) return kDefinitionsFull;
    std::string path;
    result = storePulse(state, pulse, length, &path);
    if (result != MRV_RUNTIME_OK) return result;
    ++state.version;
    ++state.firstPulseCount;
    state.lastPulseTime = now;
    result = replaceFile(statePath_, state.format());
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

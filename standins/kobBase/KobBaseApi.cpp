// basCreatePath and basLogEvent2.
#include <string>

#include "EventLog.h"
#include "common/CallGuard.h"
#include "common/FileStore.h"
#include "host/kobBase.h"
#include "host/mrvCmnOS.h"
#include "mrv/platform/Text.h"

namespace mrv::kob {
namespace {

constexpr char kEventFile[] = "events.log";

int32_t createPath(const char16_t* folder, const char16_t* fileName, char16_t* buffer,
                   uint32_t capacity) {
  // A missing folder still leaves an empty text in a usable buffer, so a caller that ignores the
  // result doesn't read old contents.
  if (!folder || !buffer || capacity == 0) {
    if (buffer && capacity > 0) buffer[0] = u'\0';
    return MRV_RUNTIME_INVALID_PARAMETER;
  }
  // Joined before anything is written: the buffer may be the folder itself.
  const std::u16string path = platform::toText(folder) + u'\\' + platform::toText(fileName);
  // A path that doesn't fit is cut without an error: with capacity 4, the four units of "a\bc"
  // become "a\b" and the terminator, and the result is still MRV_RUNTIME_OK.
  const size_t length = path.size() < capacity ? path.size() : capacity - 1;
  path.copy(buffer, length);
  buffer[length] = u'\0';
  return MRV_RUNTIME_OK;
}

// Builds the whole line first, then finds the log folder, creates it if needed and appends. Each
// step that fails ends the call with its own code, and nothing is appended.
int32_t logEvent(const char16_t* format, const char16_t* const* inserts, uint32_t eventType) {
  if (!format) return MRV_RUNTIME_INVALID_PARAMETER;
  // expandInserts indexes up to kInsertCount texts without a check, so the array must have exactly
  // that many, used by the format or not.
  std::u16string texts[kInsertCount];
  for (int i = 0; i < kInsertCount; ++i) texts[i] = platform::toText(inserts[i]);
  const std::string line = eventLine(eventType, expandInserts(platform::toText(format), texts));
  const std::u16string folder = platform::toText(fsGetMarvoLogPath());
  if (folder.empty()) return MRV_RUNTIME_PATH_NOT_FOUND;
  const std::string nativeFolder = platform::nativePath(folder);
  const int32_t made = standin::makeFolders(nativeFolder);
  if (made != MRV_RUNTIME_OK) return made;
  return appendLine(nativeFolder + "/" + kEventFile, line);
}

}  // namespace
}  // namespace mrv::kob

extern "C" {

MRV_RUNTIME_API int32_t basCreatePath(const char16_t* folder, const char16_t* fileName,
                                      char16_t* buffer, uint32_t capacity) {
  // Joining the path allocates; guardedCall turns a failed allocation into a result code, since no
  // exception may leave a C function.
  return mrv::standin::guardedCall(
      [&] { return mrv::kob::createPath(folder, fileName, buffer, capacity); });
}

MRV_RUNTIME_API int32_t basLogEvent2(const char16_t* format, const char16_t* insert1,
                                     const char16_t* insert2, const char16_t* insert3,
                                     const char16_t* insert4, uint32_t eventType) {
  // The order here fixes the numbering: insert1 replaces %1, insert4 replaces %4.
  const char16_t* const inserts[mrv::kob::kInsertCount] = {insert1, insert2, insert3, insert4};
  return mrv::standin::guardedCall([&] { return mrv::kob::logEvent(format, inserts, eventType); });
}

}  // extern "C"

// logAddCounter: counters kept in counters.txt in the log folder.
#include <string>

#include "CounterSet.h"
#include "common/CallGuard.h"
#include "common/FileStore.h"
#include "host/mrvCmnOS.h"
#include "host/mrvLog.h"
#include "mrv/platform/Text.h"

namespace mrv::log {
namespace {

constexpr char kCounterFile[] = "counters.txt";

bool isValidName(const std::u16string& name) {
  return !name.empty() && name.find_first_of(u"\r\n") == std::u16string::npos;
}

// Read, add and replace under the file's lock, so that no writer, thread or process, loses an
// increment of another.
int32_t addUnderLock(const std::string& path, const std::string& name, int32_t value) {
  std::string text;
  const int32_t read = standin::readWholeFile(path, &text);
  if (read != MRV_RUNTIME_OK && read != MRV_RUNTIME_FILE_NOT_FOUND) return read;
  CounterSet counters = CounterSet::parse(text);
  counters.add(name, value);
  return standin::replaceFile(path, counters.text());
}

int32_t addCounter(const char16_t* name, int32_t value) {
  const std::u16string wideName = platform::toText(name);
  if (!isValidName(wideName)) return MRV_RUNTIME_INVALID_PARAMETER;
  const std::u16string folder = platform::toText(fsGetMarvoLogPath());
  if (folder.empty()) return MRV_RUNTIME_PATH_NOT_FOUND;
  const std::string path = platform::nativePath(folder) + "/" + kCounterFile;
  const std::string utf8Name = platform::utf16ToUtf8(wideName);
  // Nothing may throw out of the action: it would leave the file lock taken.
  return standin::withFileLock(path, [&] {
    return standin::guardedCall([&] { return addUnderLock(path, utf8Name, value); });
  });
}

}  // namespace
}  // namespace mrv::log

extern "C" {

MRV_RUNTIME_API int32_t logAddCounter(const char16_t* name, int32_t value) {
  return mrv::standin::guardedCall([&] { return mrv::log::addCounter(name, value); });
}

}  // extern "C"

/*
 * Builds one event-log line and appends it to a file. The caller expands the inserts first and
 * passes the result to eventLine, so line breaks brought in by an insert are flattened as well.
 */
#include "EventLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "host/HostTypes.h"
#include "mrv/platform/FileStore.h"
#include "mrv/platform/MachineFacts.h"
#include "mrv/platform/Text.h"

namespace mrv::kob {
namespace {

std::string utcNow() {
  using namespace std::chrono;
  // Seconds and milliseconds come from one clock reading, so they belong together: 1500 gives
  // second 1 and .500.
  const int64_t ms = floor<milliseconds>(system_clock::now().time_since_epoch()).count();
  std::tm parts{};
  platform::utcParts(ms / 1000, &parts);
  char text[80];  // room for any int the format may meet
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

}  // namespace

std::u16string expandInserts(std::u16string_view format, const std::u16string* inserts) {
  std::u16string out;
  for (size_t at = 0; at < format.size(); ++at) {
    // A '%' at the very end sees NUL here and is copied as it is, as is one before '0' or '5'.
    const char16_t next = at + 1 < format.size() ? format[at + 1] : u'\0';
    if (format[at] == u'%' && next >= u'1' && next < u'1' + kInsertCount) {
      out += inserts[next - u'1'];
      ++at;
    } else {
      out += format[at];
    }
  }
  return out;
}

std::string eventLine(uint32_t eventType, std::u16string_view text) {
  std::string body = platform::utf16ToUtf8(text);
  for (char& c : body) {
    // Works on UTF-8 bytes, where CR and LF are never part of a longer character. A CR LF pair
    // becomes two spaces.
    if (c == '\r' || c == '\n') c = ' ';
  }
  return utcNow() + " type=" + std::to_string(eventType) + " " + body + "\n";
}

int32_t appendLine(const std::string& path, const std::string& line) {
  // The platform codes are the runtime's: path not found, out of memory, access denied.
  return platform::appendToFile(path, line);
}

}  // namespace mrv::kob

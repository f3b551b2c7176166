// basCreatePath and basLogEvent2 of kobBase.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <iomanip>
#include <sstream>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/kobBase.h"
#include "support/TempFolder.h"

namespace {

struct PathCase {
  const char16_t* folder;
  const char16_t* fileName;
  // In UTF-16 units, with the terminator counted.
  uint32_t capacity;
  std::u16string expected;
};

TEST(KobBasePath, JoinsAndCutsToFit) {
  // "C:\data" is 7 units, the separator 1 and "file.ini" 8, so the whole needs 17 with the
  // terminator. A capacity of 16 loses the last letter, 9 leaves the folder and separator, 8 the
  // folder alone, and 1 just the terminator. A null name still leaves the separator, and an empty
  // folder still gets one.
  const PathCase kCases[] = {
      {u"C:\\data", u"file.ini", 64, u"C:\\data\\file.ini"},
      {u"C:\\data", u"file.ini", 17, u"C:\\data\\file.ini"},  // exactly enough
      {u"C:\\data", u"file.ini", 16, u"C:\\data\\file.in"},
      {u"C:\\data", u"file.ini", 9, u"C:\\data\\"},
      {u"C:\\data", u"file.ini", 8, u"C:\\data"},
      {u"C:\\data", u"file.ini", 1, u""},
      {u"C:\\data", nullptr, 64, u"C:\\data\\"},
      {u"", u"x", 64, u"\\x"},
  };
  for (const PathCase& c : kCases) {
    // One unit lies beyond the capacity and keeps its '#' unless the call writes too far.
    std::u16string buffer(c.capacity + 1, u'#');
    // A path that was cut is still reported as a success, so a caller cannot tell from the result
    // that it is short.
    EXPECT_EQ(basCreatePath(c.folder, c.fileName, buffer.data(), c.capacity), MRV_RUNTIME_OK);
    EXPECT_EQ(std::u16string(buffer.c_str()), c.expected) << c.capacity;
    EXPECT_EQ(buffer[c.capacity], u'#') << "wrote past the capacity " << c.capacity;
  }
}

TEST(KobBasePath, TheBufferMayHoldTheFolder) {
  char16_t buffer[32] = u"C:\\data";
  // The folder and the output are the same memory, so the join must not clear or overwrite the
  // buffer before it has used the folder.
  EXPECT_EQ(basCreatePath(buffer, u"f", buffer, 32), MRV_RUNTIME_OK);
  EXPECT_EQ(std::u16string(buffer), u"C:\\data\\f");
}

TEST(KobBasePath, MissingArgumentsAreRefusedWithAnEmptyBuffer) {
  char16_t buffer[8] = u"junk";
  EXPECT_EQ(basCreatePath(nullptr, u"f", buffer, 8), MRV_RUNTIME_INVALID_PARAMETER);
  // The buffer is emptied on refusal, so a caller that ignores the result does not go on with
  // "junk".
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_EQ(basCreatePath(u"d", u"f", nullptr, 8), MRV_RUNTIME_INVALID_PARAMETER);
  buffer[0] = u'j';
  EXPECT_EQ(basCreatePath(u"d", u"f", buffer, 0), MRV_RUNTIME_INVALID_PARAMETER);
  // With a capacity of 0 there is no unit to put a terminator in, so the buffer must stay
  // untouched.
  EXPECT_EQ(buffer[0], u'j');
}

class KobBaseEventLog : public ::testing::Test {
 protected:
  std::vector<std::string> lines() const {
    const std::string text = mrv::test::readFileBytes(folder_.file("logs/events.log"));
    std::vector<std::string> out;
    size_t start = 0;
    // After the loop start lies just past the last newline, which is the end of the text when the
    // file is empty or ends with one. For "a\nb\n" it moves 0, 2, 4 and the size is 4.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      out.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "the log does not end with a newline";
    return out;
  }

  // Declared before logPath_, whose initialiser asks it for the "logs" path; members are built in
  // the order they are declared.
  mrv::test::TempFolder folder_;
  mrv::test::ScopedEnv logPath_{"MARVO_LOG_PATH", folder_.file("logs")};
};

// The time prefix, then what follows it.
const std::regex kLine(R"((\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z) (.*))");

std::string afterTime(const std::string& line) {
  std::smatch match;
  // On a mismatch the returned text holds the whole line, so the failed comparison shows what was
  // logged.
  if (!std::regex_match(line, match, kLine)) return "no time in: " + line;
  return match[2];
}

TEST_F(KobBaseEventLog, WritesOneLinePerEventWithItsInserts) {
  // The four inserts fill %1 to %4 and a null one adds nothing, so "%3%4" becomes "!". The last
  // argument is the type, printed in decimal.
  ASSERT_EQ(basLogEvent2(u"update %1 of %2 failed: %3%4", u"engine", u"Zähler", nullptr, u"!", 3),
            MRV_RUNTIME_OK);
  // An insert is not searched for markers again: %2 becomes "[%1]" and stays so, although the
  // first insert is "%2". A '%' before a space, %0 and %5 name no insert and are kept as they are.
  ASSERT_EQ(
      basLogEvent2(u"100% done, %2 stays, %5 and %0 too", u"%2", u"[%1]", nullptr, nullptr, 0),
      MRV_RUNTIME_OK);
  // CR and LF each turn into a space, which keeps an event on one line; "\r\n" therefore leaves
  // two.
  ASSERT_EQ(basLogEvent2(u"two\r\nlines\nhere", nullptr, nullptr, nullptr, nullptr, 4096),
            MRV_RUNTIME_OK);
  const std::vector<std::string> log = lines();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(afterTime(log[0]), "type=3 update engine of Z\xc3\xa4hler failed: !");
  EXPECT_EQ(afterTime(log[1]), "type=0 100% done, [%1] stays, %5 and %0 too");
  EXPECT_EQ(afterTime(log[2]), "type=4096 two  lines here");
}

TEST_F(KobBaseEventLog, TheTimeIsNowInUtc) {
  // The system clock, not time(): glibc's time() reads a coarse clock that may still show the
  // last second for a few milliseconds after the precise one that stamps the line has moved on.
  const auto now = [] {
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  };
  // The logged second must lie between two readings of the clock, both cut to whole seconds like
  // the part of the time read back below.
  const time_t before = now();
  ASSERT_EQ(basLogEvent2(u"x", nullptr, nullptr, nullptr, nullptr, 1), MRV_RUNTIME_OK);
  const time_t after = now();
  const std::vector<std::string> log = lines();
  ASSERT_EQ(log.size(), 1u);
  tm parts{};
  std::istringstream text(log[0]);
  // The format ends at the seconds, so the milliseconds and the 'Z' are left unread.
  ASSERT_TRUE(text >> std::get_time(&parts, "%Y-%m-%dT%H:%M:%S")) << log[0];
#ifdef _WIN32
  const time_t logged = ::_mkgmtime(&parts);
#else
  // Takes the parts as UTC; mktime would read them as local time and be off by the zone.
  const time_t logged = ::timegm(&parts);
#endif
  EXPECT_GE(logged, before) << log[0];
  EXPECT_LE(logged, after) << log[0];
}

TEST_F(KobBaseEventLog, LinesOfConcurrentWritersNeverInterleave) {
  constexpr int kThreads = 4;
  constexpr int kEvents = 50;
  // Long enough that a line written in several pieces would have a good chance of being split by
  // another thread.
  const std::u16string longText(500, u'x');
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < kEvents; ++n) {
        basLogEvent2(longText.c_str(), nullptr, nullptr, nullptr, nullptr, 7);
      }
    });
  }
  for (auto& t : threads) t.join();
  const std::vector<std::string> log = lines();
  // The threads do not look at the results of their calls, so an event that was lost shows up
  // here, as fewer than 4 * 50 = 200 lines.
  ASSERT_EQ(log.size(), static_cast<size_t>(kThreads * kEvents));
  for (const std::string& line : log) EXPECT_EQ(afterTime(line), "type=7 " + std::string(500, 'x'));
}

TEST_F(KobBaseEventLog, NullFormatIsRefused) {
  EXPECT_EQ(basLogEvent2(nullptr, u"a", nullptr, nullptr, nullptr, 1),
            MRV_RUNTIME_INVALID_PARAMETER);
  // The refusal comes before anything is written, so not even a time prefix is logged.
  EXPECT_EQ(mrv::test::readFileBytes(folder_.file("logs/events.log")), "");
}

}  // namespace

// Fixture of the state-file tests: a fresh data folder (MARVO_DATA_PATH) per test, direct access
// to the keys of its marvo5.ini through the ini stand-in, and builders of stream entries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/SessionStateFile.h"
#include "support/TempFolder.h"

namespace mrv::test {

// {id, time_stamp} of one stream entry.
using Stream = std::pair<int32_t, int64_t>;

class StateFileTest : public ::testing::Test {
 public:
  // What readKey gives for a key that is not in the file.
  static constexpr char16_t kMissing[] = u"<missing>";
  // 2012-01-01 00:00:00 UTC as a file time.
  static constexpr uint64_t kEpoch2012 = 129698496000000000ull;
  static constexpr uint64_t kTicksPerSecond = 10'000'000;

  bool stateFileExists() const;
  void removeStateFile() const;
  std::u16string readKey(const char16_t* key) const;
  void writeKey(const char16_t* key, const std::u16string& value) const;

  static void addStream(StrUpyRequestHeader& header, int32_t id, int64_t timeStamp);
  static std::vector<Stream> streamsOf(const StrUpyRequestHeader& header);
  // The text the file holds for `message`: its bytes as lowercase hex pairs.
  static std::u16string hexOf(const StrUpyRequestHeader& message);

  // A fresh session's state after a load.
  struct Loaded {
    StrUpyRequestHeader live;
    uint64_t silentUntil = 0;
  };
  static Loaded loadFresh(strupdate::SessionStateFile& state, uint64_t silentUntil = 0);
  // Saves this state as a session of its own would (plain key names).
  static void saveState(const std::string& ciid, const std::vector<Stream>& streams,
                        int32_t roundTime, uint64_t silentUntil);

 private:
  std::u16string iniPath() const;

  TempFolder folder_;
  ScopedEnv dataPath_{"MARVO_DATA_PATH", folder_.path()};
};

// Names the cases of a parameterised test after their `name` field.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

}  // namespace mrv::test

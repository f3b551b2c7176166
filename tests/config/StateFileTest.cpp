/*
 * Implements the fixture's helpers, which work on the state file from two sides. One side goes to
 * marvo5.ini directly, to check, remove, read or write it without the class under test. The other
 * runs SessionStateFile through a load or a save, as a session would. Both meet in folder_, which
 * MARVO_DATA_PATH points to, so the path built here and the one the class uses must name the same
 * file.
 */
#include "StateFileTest.h"

#include <filesystem>

#include "host/mrvCmnOS.h"

namespace mrv::test {
namespace {

constexpr char16_t kSection[] = u"Common";
// Above any value a test writes, so a cut read would show.
constexpr uint32_t kReadCapacity = 1 << 16;

}  // namespace

bool StateFileTest::stateFileExists() const {
  return std::filesystem::exists(folder_.file("marvo5.ini"));
}

void StateFileTest::removeStateFile() const {
  std::filesystem::remove(folder_.file("marvo5.ini"));
  // ASSERT leaves only this helper, not the calling test, though the failure is still recorded.
  ASSERT_FALSE(stateFileExists());
}

std::u16string StateFileTest::readKey(const char16_t* key) const {
  std::u16string value(kReadCapacity, u'\0');
  // The default kMissing comes back for an absent key, which keeps it apart from a key with an
  // empty value.
  const uint32_t count = iniGetPrivateProfileString(kSection, key, kMissing, value.data(),
                                                    kReadCapacity, iniPath().c_str());
  // Cuts the buffer to the characters read; otherwise the value would keep its 65536 characters
  // and match no expected text.
  value.resize(count);
  return value;
}

void StateFileTest::writeKey(const char16_t* key, const std::u16string& value) const {
  ASSERT_EQ(0, iniWritePrivateProfileString(kSection, key, value.c_str(), iniPath().c_str()));
}

void StateFileTest::addStream(StrUpyRequestHeader& header, int32_t id, int64_t timeStamp) {
  QSTAT* entry = header.add_qstats();
  entry->set_id(id);
  entry->set_time_stamp(timeStamp);
}

std::vector<Stream> StateFileTest::streamsOf(const StrUpyRequestHeader& header) {
  std::vector<Stream> streams;
  for (const QSTAT& entry : header.qstats()) {
    // Checked for each entry, so the tests that compare streams also notice a type that slipped
    // through.
    EXPECT_FALSE(entry.has_type()) << "only id and time stamp are kept";
    streams.emplace_back(entry.id(), entry.time_stamp());
  }
  return streams;
}

std::u16string StateFileTest::hexOf(const StrUpyRequestHeader& message) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::u16string text;
  // The byte has to be unsigned: a signed 0xff would stay negative after the shift and index
  // before the digits. For example, 0x2a gives "2" and then "a".
  for (unsigned char byte : message.SerializeAsString()) {
    text.push_back(static_cast<char16_t>(kDigits[byte >> 4]));
    text.push_back(static_cast<char16_t>(kDigits[byte & 0xF]));
  }
  return text;
}

StateFileTest::Loaded StateFileTest::loadFresh(strupdate::SessionStateFile& state,
                                               uint64_t silentUntil) {
  Loaded loaded;
  // Set before the load, so a caller can pass a marker and see whether the load replaced it.
  loaded.silentUntil = silentUntil;
  state.load(loaded.live, loaded.silentUntil);
  return loaded;
}

void StateFileTest::saveState(const std::string& ciid, const std::vector<Stream>& streams,
                              int32_t roundTime, uint64_t silentUntil) {
  strupdate::SessionStateFile state;
  // Loads first, as a session does, so the save compares with what the file already holds. A state
  // equal to that is not written.
  Loaded loaded = loadFresh(state);
  loaded.live.set_ciid(ciid);
  for (const Stream& stream : streams) addStream(loaded.live, stream.first, stream.second);
  loaded.live.set_round_time(roundTime);
  state.save(loaded.live, silentUntil);
}

std::u16string StateFileTest::iniPath() const {
  return folder_.widePath() + u"\\marvo5.ini";
}

}  // namespace mrv::test

/*
 * Stores and reads settings through SetProperty and GetProperty, with an ini file in a temporary
 * folder behind them. A path key is split into section and name, and can be read as text or as an
 * integer; a second form takes a store number, section and name instead. The two readings treat a
 * missing key differently: text comes back empty with success, while the integer form reports an
 * error and leaves the caller's value alone. Several tests also compare the raw file, which fixes
 * the stored layout.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "CaseLabel.h"
#include "host/mrvProperty.h"
#include "mrv/platform/Text.h"
#include "support/TempFolder.h"

namespace {

using mrv::settings::GetProperty;
using mrv::settings::SetProperty;
using mrv::test::readFileBytes;
using mrv::test::ScopedEnv;
using mrv::test::TempFolder;
using mrv::test::writeFileBytes;

constexpr const char16_t* kZrc = u"marvocfg://marvo5/Common/EnableZRC";

class PropertyTest : public testing::Test {
 protected:
  std::u16string text(const char16_t* key, uint32_t capacity = 64) {
    // Filled beforehand so that a call that writes nothing is noticed. The array has 64 units, so
    // capacity must not exceed that.
    char16_t buffer[64] = u"junk";
    EXPECT_EQ(GetProperty(key, buffer, capacity), MRV_RUNTIME_OK);
    return buffer;
  }

  TempFolder folder_;
  std::string settings_ = folder_.file("settings.ini");
  // Reads settings_, so it must be declared after it.
  ScopedEnv file_{"MARVO_SETTINGS_FILE", settings_};
};

TEST_F(PropertyTest, PathKeyIsSectionAndNameAtLastSlash) {
  ASSERT_EQ(SetProperty(kZrc, u"1"), MRV_RUNTIME_OK);
  ASSERT_EQ(SetProperty(u"marvocfg://marvo5/Common/Name", u"Marvo \u00E9"), MRV_RUNTIME_OK);
  EXPECT_EQ(readFileBytes(settings_),
            "[marvocfg://marvo5/Common]\nEnableZRC=1\nName=Marvo \xC3\xA9\n");
  EXPECT_EQ(text(kZrc), u"1");
  // Section and name are both matched without regard to ASCII case.
  EXPECT_EQ(text(u"MARVOCFG://marvo5/common/name"), u"Marvo \u00E9");
  ASSERT_EQ(SetProperty(kZrc, u"0"), MRV_RUNTIME_OK);
  EXPECT_EQ(text(kZrc), u"0");
}

TEST_F(PropertyTest, TextIsCutOrEmpty) {
  ASSERT_EQ(SetProperty(kZrc, u"abcdef"), MRV_RUNTIME_OK);
  EXPECT_EQ(text(kZrc, 4), u"abc");
  EXPECT_EQ(text(u"marvocfg://marvo5/Common/Missing"), u"");
  // A null value is stored as empty text and is not refused.
  ASSERT_EQ(SetProperty(kZrc, nullptr), MRV_RUNTIME_OK);
  EXPECT_EQ(text(kZrc), u"");
}

struct IntCase {
  std::optional<std::u16string> stored;  // nullopt: not stored
  int32_t result;
  int32_t value;
};

void PrintTo(const IntCase& c, std::ostream* os) {
  *os << (c.stored ? mrv::test::caseLabel(mrv::platform::utf16ToUtf8(*c.stored)) : "missing");
}

// Uses WithParamInterface because PropertyTest already derives from testing::Test; TestWithParam
// would bring in a second copy of that base.
class PropertyIntTest : public PropertyTest, public testing::WithParamInterface<IntCase> {};

TEST_P(PropertyIntTest, ParsesOrLeavesValue) {
  const IntCase& c = GetParam();
  if (c.stored) {
    ASSERT_EQ(SetProperty(kZrc, c.stored->c_str()), MRV_RUNTIME_OK);
  }
  // A start value that no stored case yields, so 1234 afterwards proves the call did not touch it.
  int32_t value = 1234;
  EXPECT_EQ(GetProperty(kZrc, &value), c.result);
  EXPECT_EQ(value, c.value);
}

// Uses the leading number, so "-3x" gives -3, and limits large ones to 2147483647. Text without a
// number gets the same result as a missing key.
INSTANTIATE_TEST_SUITE_P(Property, PropertyIntTest,
                         testing::Values(IntCase{u"17", MRV_RUNTIME_OK, 17},
                                         IntCase{u"-3x", MRV_RUNTIME_OK, -3},
                                         IntCase{u"99999999999", MRV_RUNTIME_OK, 2147483647},
                                         IntCase{u"abc", MRV_RUNTIME_FILE_NOT_FOUND, 1234},
                                         IntCase{u"", MRV_RUNTIME_FILE_NOT_FOUND, 1234},
                                         IntCase{std::nullopt, MRV_RUNTIME_FILE_NOT_FOUND, 1234}));

TEST_F(PropertyTest, StoreFormReadsStoreSectionOrDefault) {
  writeFileBytes(settings_, "[store3/Updates]\nServer = update.example\n");
  char16_t buffer[64];
  // Store 3 and "updates" form the section name "store3/updates", which matches the header apart
  // from case.
  ASSERT_EQ(GetProperty(3, u"updates", u"server", u"fallback", buffer, 64), MRV_RUNTIME_OK);
  EXPECT_EQ(std::u16string(buffer), u"update.example");
  // Store 4 has no such section, so the fallback is copied and the call still succeeds.
  ASSERT_EQ(GetProperty(4, u"Updates", u"Server", u"fallback", buffer, 64), MRV_RUNTIME_OK);
  EXPECT_EQ(std::u16string(buffer), u"fallback");
  // Seven units hold "update" and the terminator.
  ASSERT_EQ(GetProperty(3, u"Updates", u"Server", u"fallback", buffer, 7), MRV_RUNTIME_OK);
  EXPECT_EQ(std::u16string(buffer), u"update");
  ASSERT_EQ(GetProperty(3, u"Updates", u"Port", nullptr, buffer, 64), MRV_RUNTIME_OK);
  EXPECT_EQ(std::u16string(buffer), u"");
}

TEST_F(PropertyTest, BadArgumentsAreRefused) {
  char16_t buffer[8];
  int32_t value = 0;
  EXPECT_EQ(GetProperty(nullptr, &value), MRV_RUNTIME_INVALID_PARAMETER);
  EXPECT_EQ(GetProperty(kZrc, static_cast<int32_t*>(nullptr)), MRV_RUNTIME_INVALID_PARAMETER);
  EXPECT_EQ(GetProperty(nullptr, buffer, 8), MRV_RUNTIME_INVALID_PARAMETER);
  EXPECT_EQ(GetProperty(kZrc, buffer, 0), MRV_RUNTIME_INVALID_PARAMETER);
  EXPECT_EQ(GetProperty(1, u"s", nullptr, u"d", buffer, 8), MRV_RUNTIME_INVALID_PARAMETER);
  EXPECT_EQ(GetProperty(1, nullptr, u"k", u"d", buffer, 8), MRV_RUNTIME_INVALID_PARAMETER);
  EXPECT_EQ(SetProperty(nullptr, u"v"), MRV_RUNTIME_INVALID_PARAMETER);
  // The key ends at its last slash, which leaves an empty name.
  EXPECT_EQ(SetProperty(u"marvocfg://marvo5/Common/", u"v"), MRV_RUNTIME_INVALID_PARAMETER);
  // A line break would split the stored line, so the value is refused.
  EXPECT_EQ(SetProperty(kZrc, u"two\nlines"), MRV_RUNTIME_INVALID_PARAMETER);
}

TEST_F(PropertyTest, UnwritableStoreReportsErrorAndKeepsFile) {
  writeFileBytes(settings_, "[s]\nk=v\n");
  ScopedEnv below(  // a folder that cannot exist: its parent is a file
      "MARVO_SETTINGS_FILE", settings_ + "/settings.ini");
  EXPECT_NE(SetProperty(kZrc, u"1"), MRV_RUNTIME_OK);
  EXPECT_EQ(readFileBytes(settings_), "[s]\nk=v\n");
}

// Does without the PropertyTest fixture, which would set MARVO_SETTINGS_FILE and hide the default
// path.
TEST(PropertyDataFolder, DefaultsToSettingsIniInDataFolder) {
  TempFolder folder;
  ScopedEnv noFile("MARVO_SETTINGS_FILE", std::nullopt);
  // This folder does not exist yet; the first SetProperty has to create it.
  ScopedEnv data("MARVO_DATA_PATH", folder.file("data"));
  ASSERT_EQ(SetProperty(kZrc, u"1"), MRV_RUNTIME_OK);
  EXPECT_EQ(readFileBytes(folder.file("data/settings.ini")),
            "[marvocfg://marvo5/Common]\nEnableZRC=1\n");
  int32_t value = 0;
  EXPECT_EQ(GetProperty(kZrc, &value), MRV_RUNTIME_OK);
  EXPECT_EQ(value, 1);
}

}  // namespace

/*
 * Checks that GetHardwareId gives the SHA-256 of the machine id text once surrounding whitespace
 * is removed. MARVO_MACHINE_ID_FILE points at a path that has no file until idOf writes one, so a
 * test can see the missing-file result first and then change the machine between calls.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "host/mrvCmnOS.h"
#include "support/TempFolder.h"

namespace {

using mrv::test::ScopedEnv;
using mrv::test::TempFolder;
using Id = std::array<uint8_t, 32>;

// SHA-256("abc"), the FIPS 180-2 example.
constexpr Id kShaOfAbc = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                          0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                          0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};

class HardwareIdTest : public testing::Test {
 protected:
  int32_t idOf(const std::string& machineId, Id* id) {
    mrv::test::writeFileBytes(file_, machineId);
    return GetHardwareId(0, id->data());
  }

  TempFolder folder_;
  std::string file_ = folder_.file("machine-id");
  // Must stay below file_, and file_ below folder_: members are initialised in declaration order
  // and each of these reads the one before.
  ScopedEnv env_{"MARVO_MACHINE_ID_FILE", file_};
};

TEST_F(HardwareIdTest, IsTheHashOfTheTrimmedMachineId) {
  Id plain{};
  Id padded{};
  ASSERT_EQ(idOf("abc", &plain), MRV_RUNTIME_OK);
  EXPECT_EQ(plain, kShaOfAbc);
  ASSERT_EQ(idOf("  abc\n", &padded), MRV_RUNTIME_OK);
  EXPECT_EQ(padded, kShaOfAbc);
}

TEST_F(HardwareIdTest, IsStableAcrossCallsAndDiffersByMachine) {
  Id first{};
  Id second{};
  Id other{};
  ASSERT_EQ(idOf("4c4c4544004a3510804cb4c04f4e3232\n", &first), MRV_RUNTIME_OK);
  // Called directly, not through idOf, so the file is not rewritten between the two results.
  ASSERT_EQ(GetHardwareId(0, second.data()), MRV_RUNTIME_OK);
  EXPECT_EQ(first, second);
  // Differs from the first id in its last digit.
  ASSERT_EQ(idOf("4c4c4544004a3510804cb4c04f4e3233\n", &other), MRV_RUNTIME_OK);
  EXPECT_NE(first, other);
}

TEST_F(HardwareIdTest, NoUsableFileLeavesTheBufferUntouched) {
  Id id;
  id.fill(0xAA);
  const Id untouched = id;
  EXPECT_EQ(GetHardwareId(0, id.data()), MRV_RUNTIME_FILE_NOT_FOUND);  // no file yet
  // Whitespace trims to nothing, which counts as having no file.
  EXPECT_EQ(idOf(" \n\t", &id), MRV_RUNTIME_FILE_NOT_FOUND);
  EXPECT_EQ(id, untouched);
  EXPECT_EQ(GetHardwareId(0, nullptr), MRV_RUNTIME_INVALID_PARAMETER);
}

}  // namespace

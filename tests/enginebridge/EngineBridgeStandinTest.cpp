// The engine bridge end to end with the stand-in engine (libmrvEngLdr.so, no double).
#include "engine/EngineBridge.h"

#include <gtest/gtest.h>

#include "support/TempFolder.h"

namespace mrv::strupdate {
namespace {

TEST(EngineBridgeStandinTest, InsertedPulseRaisesTheEngineVersion) {
  // The folder and the variable are declared before the bridge so that they outlive it, as its
  // destructor still closes the module.
  test::TempFolder data;
  test::ScopedEnv dataPath("MARVO_DATA_PATH", data.path());
  StrUpyResponsePayloadUpdate update;
  update.set_pulse("pulse bytes");

  EngineBridge bridge;
  bridge.install(0);
  const uint32_t module = bridge.module();
  ASSERT_NE(module, 0u);
  const uint32_t version = bridge.engineVersion();
  const uint32_t pulseCount = bridge.enginePulseCount();
  EXPECT_NE(version, 0u);

  bridge.insertPulse(update.SerializeAsString());
  // Checked before the second install, which sets this count back to 0.
  EXPECT_EQ(bridge.pulsesInserted(), 1u);
  // Installing the module already held keeps it open and reads its counters again, so the values
  // below date from after the insert.
  bridge.install(module);

  EXPECT_EQ(bridge.module(), module);
  EXPECT_GT(bridge.engineVersion(), version);
  EXPECT_EQ(bridge.enginePulseCount(), pulseCount + 1);
  EXPECT_NE(bridge.lastPulseTime(), 0);
}

}  // namespace
}  // namespace mrv::strupdate

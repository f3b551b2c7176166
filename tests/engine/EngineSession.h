// Test helpers for the engine: a module opened the way the library opens one, through either
// the real engine or the double, and a fixture whose data folder is a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "doubles/EngineDouble.h"
#include "support/TempFolder.h"

namespace mrv::test {

// Flags avworkInitialize is called with.
constexpr uint32_t kInitializeFlags = 0x40000;
// Modules avldrLoadModule is asked for.
constexpr uint32_t kLoadModules = 32;
// openResult() when create gave no handle or initialise zeroed it.
constexpr int32_t kNoHandle = -1;

// One module: create, load, initialise on construction; closed on destruction. Not thread-safe;
// each thread uses its own.
class EngineSession {
 public:
  explicit EngineSession(const EngineApi& api);
  ~EngineSession();
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  // 0 when any step failed; openResult() tells which code.
  uint32_t handle() const { return handle_; }
  int32_t openResult() const { return openResult_; }

  // The pulse information; a test failure when the engine refuses.
  AvPulsesInfo pulsesInfo() const;
  uint32_t version() const { return api_.getHandleVersion(handle_); }
  int32_t insert(const std::string& pulse) const;
  void close();

 private:
  const EngineApi& api_;
  uint32_t handle_ = 0;
  int32_t openResult_ = 0;
};

// Every test gets "<temp>/data" as MARVO_DATA_PATH and a double with all switches off.
class EngineFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { EngineDouble::instance().reset(); }
  void TearDown() override { EngineDouble::instance().reset(); }

  std::string dataFolder() const { return temp_.file("data"); }
  std::string engineFile(const std::string& name) const { return dataFolder() + "/engine/" + name; }

  TempFolder temp_;

 private:
  ScopedEnv dataPath_{"MARVO_DATA_PATH", temp_.file("data")};
};

}  // namespace mrv::test

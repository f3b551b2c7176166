// A session the framing and transport tests drive by hand: its own data and program folders, a
// fixed machine id, no worker. The status callback goes to the shared StatusRecorder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "mrv/platform/Sync.h"
#include "session/StreamingUpdateClient.h"
#include "support/TempFolder.h"
#include "transport/StreamingUpdateClientTestPeer.h"

namespace mrv::test {

class SessionFixture : public ::testing::Test {
 protected:
  using Peer = strupdate::StreamingUpdateClientTestPeer;
  static constexpr int32_t kClientType = 5;

  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // A new session for `host` (its buffers allocated; no transfer handles yet).
  std::unique_ptr<strupdate::StreamingUpdateClient> makeSession(const char* host = "127.0.0.1");
  // The session of this test, made on first use.
  strupdate::StreamingUpdateClient& client();

  TempFolder folder;
  ScopedEnv dataPath{"MARVO_DATA_PATH", folder.path()};
  ScopedEnv programPath{"MARVO_PROGRAM_PATH", folder.path()};
  ScopedEnv logPath{"MARVO_LOG_PATH", folder.path()};
  ScopedEnv machineId{"MARVO_MACHINE_ID_FILE", folder.file("machine-id")};
  platform::CriticalSection wakeUpLock;
  std::unique_ptr<strupdate::StreamingUpdateClient> session;
};

}  // namespace mrv::test

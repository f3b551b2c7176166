// Pulses from folders and generated ones, as the server publishes them.
#include <filesystem>

#include "ServerFixture.h"
#include "protocol/MessageTypes.h"
#include "server/PulseFeeder.h"

namespace mrv::test::tools {
namespace {

class PulseFeederTest : public ServerFixture {
 protected:
  // Creates the folder as well as naming it, because a server given a missing folder refuses to
  // start. Calling it again does no harm.
  std::string folder() {
    const std::string path = temp_.file("pulses");
    std::filesystem::create_directories(path);
    return path;
  }
};

TEST_F(PulseFeederTest, FolderFilesArePublishedByNameAndNewOnesLater) {
  const std::string pulses = folder();
  // Written before a.bin on purpose: the pulses must come out by name, not in the order of
  // writing.
  writeFileBytes(pulses + "/b.bin", "second");
  writeFileBytes(pulses + "/a.bin", "first");
  writeFileBytes(pulses + "/.partial", "skipped");
  options_.pulseFolders = {pulses};
  options_.folderPoll = 20ms;
  start({}, 50ms);
  // Checked without waiting, so the files already there must be published by the time start()
  // returns.
  EXPECT_EQ(server_->service().status().pulses, 2u);
  writeFileBytes(pulses + "/.c.bin", "third");  // written under a hidden name, then renamed
  // The rename makes the complete file appear in one step. Otherwise a poll, due every 20 ms,
  // could publish a half-written pulse.
  std::filesystem::rename(pulses + "/.c.bin", pulses + "/c.bin");
  ASSERT_TRUE(server_->service().waitForPulses(3, 5000ms));
  wire::StrUpyRequestHeader header = firstHeader();
  EXPECT_EQ(pulseOf(step(header)), "first");
  EXPECT_EQ(pulseOf(step(header)), "second");
  EXPECT_EQ(pulseOf(step(header)), "third");
  EXPECT_EQ(server_->service().status().pulses, 3u) << ".partial stays out";
}

TEST_F(PulseFeederTest, GeneratedPulsesAtStartAndOverTime) {
  // Two pulses of 40 bytes are there at the start; three of 25 bytes follow at 10 ms intervals,
  // which makes the five awaited below.
  start({"generate 2 40", "generate 3 25 every 10ms"}, 50ms);
  EXPECT_EQ(server_->service().status().pulses, 2u);
  ASSERT_TRUE(server_->service().waitForPulses(5, 5000ms));
  wire::StrUpyRequestHeader header = firstHeader();
  const std::string first = pulseOf(step(header));
  EXPECT_EQ(first, server::PulseFeeder::generated(1, 40));
  EXPECT_EQ(first.rfind("generated pulse 1\n", 0), 0u);
  EXPECT_EQ(first.size(), 40u);
  // Passes over the second 40-byte pulse, so the next request gets the first of the timed ones.
  step(header);
  EXPECT_EQ(pulseOf(step(header)).size(), 25u);
  // The text is cut when the size is shorter than its first line.
  EXPECT_EQ(server::PulseFeeder::generated(7, 5), "gener");
  EXPECT_NE(server::PulseFeeder::generated(1, 64), server::PulseFeeder::generated(2, 64));
}

TEST_F(PulseFeederTest, MissingFolderStopsTheStart) {
  // Only names a path and does not create it. The test runs its own server to see start() return
  // false with the reason.
  options_.pulseFolders = {temp_.file("absent")};
  options_.port = 0;
  server::ReferenceServer server(options_);
  std::string error;
  EXPECT_FALSE(server.start(error));
  EXPECT_NE(error.find("cannot list the pulse folder"), std::string::npos) << error;
}

}  // namespace
}  // namespace mrv::test::tools

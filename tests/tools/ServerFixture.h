// A ReferenceServer on 127.0.0.1 and a free port, with its log in a temporary folder, for the
// server tests; one client on it. start() takes scenario lines and the hold time.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExchangeClient.h"
#include "server/ReferenceServer.h"
#include "support/TempFolder.h"

namespace mrv::test::tools {

using namespace std::chrono_literals;

class ServerFixture : public ::testing::Test {
 public:
  // A header as a new client sends it: guid, round_time 300, client_type.
  static wire::StrUpyRequestHeader firstHeader(const std::string& guid = kGuid);
  static constexpr const char* kGuid = "0123456789abcdef0123456789abcdef";

 protected:
  void TearDown() override;

  // Fails the test when the server does not start.
  void start(const std::vector<std::string>& lines = {},
             std::chrono::milliseconds hold = std::chrono::milliseconds(200));
  std::vector<JsonProbe> log();
  std::unique_ptr<ExchangeClient> newClient() const;

  // A first header whose qstats say the client has the pulses up to `stamp`.
  static wire::StrUpyRequestHeader headerHaving(int64_t stamp);
  // The pulse of an Update answer, or a text saying there is none.
  static std::string pulseOf(const Exchange& exchange);

  // Sends `header`, expects a decoded frame and applies it to `header` like a client.
  Exchange step(wire::StrUpyRequestHeader& header, const std::string& payload = std::string());
  // The types of the next `count` answers, each applied like a client.
  std::vector<int32_t> types(wire::StrUpyRequestHeader& header, size_t count);

  TempFolder temp_;
  server::ServerOptions options_;
  std::unique_ptr<server::ReferenceServer> server_;
  std::unique_ptr<ExchangeClient> client_;
};

}  // namespace mrv::test::tools

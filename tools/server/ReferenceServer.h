// The whole reference server: log, scenario, update service, admin interface, pulse feeder and
// one HTTP front end per listening address, all on one port. Used by strupdate-server and by
// tests that run the server in their own process.
//
// start() and stop() from one thread; service() is thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/AdminApi.h"
#include "server/HttpFrontEnd.h"
#include "server/JsonLog.h"
#include "server/PulseFeeder.h"
#include "server/Scenario.h"
#include "server/ServerOptions.h"
#include "server/UpdateService.h"

namespace mrv::server {

class ReferenceServer {
 public:
  explicit ReferenceServer(ServerOptions options);
  ~ReferenceServer();
  ReferenceServer(const ReferenceServer&) = delete;
  ReferenceServer& operator=(const ReferenceServer&) = delete;

  // False with `error` (every fault of the scenario, one a line) when anything fails to set up;
  // nothing is left listening then.
  bool start(std::string& error);
  void stop();

  int port() const { return port_; }
  UpdateService& service() { return *service_; }
  void flushLog();

 private:
  bool loadScenario(Scenario& scenario, std::string& error) const;
  bool listen(std::string& error);
  void logStart(const Scenario& scenario) const;

  ServerOptions options_;
  std::unique_ptr<JsonLog> log_;
  std::unique_ptr<UpdateService> service_;
  std::unique_ptr<AdminApi> admin_;
  std::unique_ptr<PulseFeeder> feeder_;
  std::vector<std::unique_ptr<HttpFrontEnd>> frontEnds_;
  int port_ = 0;
  bool running_ = false;
};

}  // namespace mrv::server

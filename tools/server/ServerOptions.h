// Everything strupdate-server is told on its command line (ServerCommandLine fills it).
#pragma once

#include <string>
#include <vector>

#include "server/Duration.h"
#include "server/HttpFrontEnd.h"
#include "server/UpdateService.h"

namespace mrv::server {

struct ServerOptions {
  std::vector<std::string> addresses{"127.0.0.1"};  // all on the one port
  int port = 8080;                                  // 0: any free port
  std::string scenarioPath;                         // empty: no file
  std::vector<std::string> scenarioLines;           // read after the file
  std::vector<std::string> pulseFolders;
  Millis folderPoll{1000};
  std::string logPath = "-";  // "-": stdout; empty: no log
  ServiceSettings service;
  FrontEndSettings frontEnd;
};

}  // namespace mrv::server

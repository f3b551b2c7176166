// The command line of strupdate-server (CLI11). Stateless; thread-safe.
#pragma once

#include "server/ServerOptions.h"

namespace mrv::server {

class ServerCommandLine {
 public:
  // False when the program is to end now (help shown, or a bad argument reported on stderr),
  // with the exit code in `exitCode`.
  static bool parse(int argc, const char* const* argv, ServerOptions& options, int& exitCode);
};

}  // namespace mrv::server

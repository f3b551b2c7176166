// One HTTP request as the scripted server received it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RequestFrame.h"

namespace mrv::test::e2e {

struct RecordedRequest {
  size_t index = 0;    // arrival order at this server, from 0
  std::string method;  // "GET", "POST", ...
  std::string target;  // the request line's target exactly as sent
  std::string path;    // the target's path, percent-decoded
  // The request's header lines. cpp-httplib keeps them sorted by name (without regard to case),
  // lines of the same name in the order they came; its own REMOTE_ADDR/REMOTE_PORT/LOCAL_ADDR/
  // LOCAL_PORT entries are left out.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string serverAddress;                      // the local address the request came in on
  int clientPort = -1;                            // the client's port: one per TCP connection
  std::chrono::steady_clock::time_point arrival;  // when the whole request had been read
  RequestFrame frame;                             // decoded from the target

  // Header lookups ignore the case of the name.
  bool hasHeader(const std::string& name) const;
  // The first value of the header, or nullopt.
  std::optional<std::string> header(const std::string& name) const;
  // The names, in the order of `headers`.
  std::vector<std::string> headerNames() const;
};

}  // namespace mrv::test::e2e

// The baseline: a minimal libcurl multi-interface loop that sends one recorded request again and
// again over one keep-alive connection, waiting in select(), with every option set once. The
// request is replayed as the library sent it: same method, target and header lines (so the same
// URL and request size), and the server's answers are taken and dropped. Like the library it
// leaves the proxy to libcurl's defaults (the probe clears the proxy variables for both). Not
// thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ExchangeMarks.h"

namespace mrv::bench {

struct RecordedRequest {
  std::string method;  // GET or POST
  std::string target;  // "/path?query"
  std::vector<std::string> headers;
  std::string body;
};

class BaselineClient {
 public:
  BaselineClient(int port, RecordedRequest request);
  ~BaselineClient();
  BaselineClient(const BaselineClient&) = delete;
  BaselineClient& operator=(const BaselineClient&) = delete;

  // `count` exchanges, each counted in `marks`; false with `error` at the first failure.
  bool run(uint64_t count, ExchangeMarks& marks, std::string& error);
  // Sizes of the last exchange as libcurl saw them.
  int64_t requestBytes() const { return requestBytes_; }
  int64_t responseBytes() const { return responseBytes_; }
  int64_t connections() const { return connections_; }

 private:
  bool configure(std::string& error);
  bool exchange(std::string& error);
  bool drive(std::string& error);
  bool awaitActivity();
  void noteSizes();

  const std::string url_;
  const RecordedRequest request_;
  void* multi_;
  void* easy_;
  void* headerList_ = nullptr;
  int64_t requestBytes_ = 0;
  int64_t responseBytes_ = 0;
  int64_t connections_ = 0;
};

}  // namespace mrv::bench

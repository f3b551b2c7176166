// The baselines: libcurl multi-interface loops that send one recorded request again and again
// over one keep-alive connection, waiting in select() with turns of at most a second, the
// request replayed as the library sent it (same method, target and header lines, so the same
// bytes reach the server). Two styles:
//   kOptionsOnce  every option and the header list set once: the least libcurl can do
//   kSameWork     what the library must do with libcurl for each exchange: the URL, the Host
//                 header and the header list built anew, every option set again in the
//                 library's order (the port, the callbacks), a zero-time select on the socket
//                 kept from the last exchange, the body collected into a 256 KiB buffer that is
//                 cleared before each exchange, a header callback that looks for "Via"
// Like the library they leave the proxy to libcurl's defaults (the probe clears the proxy
// variables). Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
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
  enum class Style { kOptionsOnce, kSameWork };

  BaselineClient(int port, RecordedRequest request, Style style);
  ~BaselineClient();
  BaselineClient(const BaselineClient&) = delete;
  BaselineClient& operator=(const BaselineClient&) = delete;

  // Exchanges until `more` says stop (asked after each exchange, with the count done), each
  // counted in `marks`; false with `error` at the first failure.
  bool run(const std::function<bool(uint64_t)>& more, ExchangeMarks& marks, std::string& error);
  // Sizes of the last exchange as libcurl saw them.
  int64_t requestBytes() const { return requestBytes_; }
  int64_t responseBytes() const { return responseBytes_; }
  int64_t connections() const { return connections_; }

 private:
  bool configureOnce(std::string& error);
  bool configureExchange();
  bool keptSocketGone();
  bool exchange(std::string& error);
  bool drive(std::string& error);
  bool awaitActivity();
  void noteSizes();
  static size_t collect(char* data, size_t size, size_t count, void* client);
  static size_t lookForVia(char* data, size_t size, size_t count, void* client);

  const int port_;
  const RecordedRequest request_;
  const Style style_;
  void* multi_;
  void* easy_;
  void* headerList_ = nullptr;
  std::string url_;
  std::vector<char> received_;
  size_t receivedUsed_ = 0;
  char via_[65] = {};
  size_t viaUsed_ = 0;
  int keptSocket_ = -1;
  int64_t requestBytes_ = 0;
  int64_t responseBytes_ = 0;
  int64_t connections_ = 0;
};

}  // namespace mrv::bench

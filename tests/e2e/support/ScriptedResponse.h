// One scripted answer of the ScriptedServer: status, body, extra header lines, and how and when
// the body goes out. Build one with frame() or httpStatus() and chain the modifiers:
//
//   server.queue(ScriptedResponse::frame(frames::none()).withHeader("Via", "1.1 gateway"));
//   server.queue(ScriptedResponse::httpStatus(503));
//   server.queue(ScriptedResponse::frame(frames::none()).held());  // a long-poll
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace mrv::test::e2e {

struct ScriptedResponse {
  enum class Delivery {
    kWhole,    // the body with a Content-Length, at once
    kDrip,     // the body with a Content-Length, chunkBytes at a time, chunkPause in between
    kEndless,  // chunked transfer of `body` over and over, until the client goes or the server
               // stops (at most 60 s)
    kCutOff,   // Content-Length of the whole body, then the first cutAfter bytes, then the
               // connection is closed (reset, with ServerOptions::resetOnClose)
  };

  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // waited before answering
  bool hold = false;                   // answered only after ScriptedServer::releaseHeld()
  Delivery delivery = Delivery::kWhole;
  size_t chunkBytes = 1;
  std::chrono::milliseconds chunkPause{0};
  size_t cutAfter = 0;

  // 200 with `body` (normally a frame from frames::).
  static ScriptedResponse frame(std::string body) {
    ScriptedResponse response;
    response.body = std::move(body);
    return response;
  }
  static ScriptedResponse httpStatus(int code, std::string body = std::string()) {
    ScriptedResponse response;
    response.status = code;
    response.body = std::move(body);
    return response;
  }

  ScriptedResponse& withHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  ScriptedResponse& after(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
  }
  ScriptedResponse& held() {
    hold = true;
    return *this;
  }
  ScriptedResponse& dripped(size_t bytes, std::chrono::milliseconds pause) {
    delivery = Delivery::kDrip;
    chunkBytes = bytes == 0 ? 1 : bytes;
    chunkPause = pause;
    return *this;
  }
  ScriptedResponse& endless() {
    delivery = Delivery::kEndless;
    return *this;
  }
  ScriptedResponse& cutOffAfter(size_t bytes) {
    delivery = Delivery::kCutOff;
    cutAfter = bytes;
    return *this;
  }
};

}  // namespace mrv::test::e2e

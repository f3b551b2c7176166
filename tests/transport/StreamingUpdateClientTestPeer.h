// Reaches the session's framing, parsing and transport internals for the tests (the session
// class names this struct as its friend). Every helper forwards to one member.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "session/StreamingUpdateClient.h"

namespace mrv::strupdate {

struct StreamingUpdateClientTestPeer {
  using Client = StreamingUpdateClient;

  // For a change made at once (see CachedRequestHeader::edit); fetch it again after a call that
  // sends the header to the engine or frames it.
  static StrUpyRequestHeader& header(Client& c) { return c.requestHeader_.edit(); }
  static std::string& requestBody(Client& c) { return c.requestBody_; }
  static ErrorDump& errorDump(Client& c) { return c.errorDump_; }
  static int32_t& echoXorSum(Client& c) { return c.echoXorSum_; }
  static std::atomic<int32_t>& connectionFailed(Client& c) { return c.connectionFailed_; }
  static ProxySettingsExt& proxy(Client& c) { return c.proxySettings_; }
  // Valid until the payload changes.
  static std::string_view payload(Client& c) { return c.payload_.view(); }
  static void setPayload(Client& c, std::string bytes) { c.payload_.assign(std::move(bytes)); }
  static ByteBuffer& receiveBuffer(Client& c) { return c.receiveBuffer_; }
  static ByteBuffer& viaBuffer(Client& c) { return c.viaBuffer_; }
  static bool receiveOverflow(Client& c) { return c.receiveOverflow_; }
  static TransferHandles& transfer(Client& c) { return c.transfer_; }

  static int32_t acquireBuffers(Client& c) { return c.acquireBuffers(); }
  static void buildRequestPayload(Client& c) { c.buildRequestPayload(); }
  static bool buildRequestUrl(Client& c, const std::string& host, std::string& url) {
    return c.buildRequestUrl(host, url);
  }
  static int32_t parseResponse(Client& c, const std::string& bytes) {
    return c.parseResponse(reinterpret_cast<const uint8_t*>(bytes.data()),
                           static_cast<uint32_t>(bytes.size()));
  }
  static int32_t parseResponse(Client& c, const uint8_t* bytes, uint32_t length) {
    return c.parseResponse(bytes, length);
  }
  static int32_t recordResponseQstat(Client& c, const QSTAT& q) { return c.recordResponseQstat(q); }
  static int32_t storePayload(Client& c, const uint8_t* bytes, uint32_t length) {
    return c.storePayload(bytes, length);
  }
  static int32_t echoXor(Client& c) { return c.echoXor(); }
  static void engineStep(Client& c, EngineStep step) { c.engineStep(step); }
  static int32_t recordErrorDump(Client& c, const uint8_t* bytes, uint32_t length) {
    return c.recordErrorDump(bytes, length);
  }
  static void fillErrorReport(Client& c, ErrorDump& out) { c.fillErrorReport(out); }
  static void fillProxyReport(Client& c, StrUpyRequestPayloadProxy& out) { c.fillProxyReport(out); }
  static void clearReceiveBuffers(Client& c) { c.clearReceiveBuffers(); }
  static int32_t runExchange(Client& c, const std::string& host) { return c.runExchange(host); }
  // Runs on the worker between the end of its loop and the release of its engine module.
  static void setRunEndHook(Client& c, std::function<void()> hook) {
    c.runEndHook_ = std::move(hook);
  }

  // One chunk as libcurl hands it over (item size 1).
  static size_t deliverBody(Client& c, std::string chunk) {
    return Client::writeCallback(chunk.data(), 1, chunk.size(), &c);
  }
  static size_t deliverHeader(Client& c, std::string line) {
    return Client::headerCallback(line.data(), 1, line.size(), &c);
  }
};

}  // namespace mrv::strupdate

/*
 * Runs one library session against scripted servers and lets a test drive and inspect it. SetUp
 * prepares the environment, the recorders and a listening server before it loads the library,
 * which reads its host and port while loading; TearDown releases the library before the server. In
 * between, the request helpers look into the server's growing list of recorded requests by
 * zero-based index. They report a missing request as a non-fatal failure and an empty result,
 * which the caller has to check. The other helpers read back the log and state files of the
 * session.
 */
#include "E2eTest.h"

#include <zlib.h>

#include <filesystem>
#include <thread>

#include "AccountSteps.h"
#include "LoopbackPort.h"
#include "StatusLog.h"
#include "doubles/EngineDouble.h"
#include "host/mrvCmnOS.h"
#include "mrv/platform/Text.h"
#include "strupdate/WireFormat.h"

namespace mrv::test::e2e {

namespace {

constexpr auto kIdleAnswer = 30000ms;
constexpr auto kConnectRetry = 100ms;
constexpr uint32_t kStateValueUnits = 2048;

// The environment variables through which libcurl would pick a proxy of its own.
const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Accepts lower-case digits only. An empty text passes as well, so callers that need a certain
// length or a value at all must check that themselves.
bool allHex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The bytes of a hex text; stops at the first pair that is not hex.
std::string hexBytes(const std::string& text) {
  std::string bytes;
  // Checking the pair first keeps std::stoi from throwing on other characters. "0a1g" gives the
  // single byte 0x0A, because "1g" ends the loop; a lone last digit is dropped without notice.
  for (size_t at = 0; at + 1 < text.size() && allHex(text.substr(at, 2)); at += 2) {
    bytes.push_back(static_cast<char>(std::stoi(text.substr(at, 2), nullptr, 16)));
  }
  return bytes;
}

std::optional<std::string> inflated(const std::string& stream) {
  std::string out(1 << 16, '\0');
  // Goes in as the room in `out`, 65536 bytes, and comes back as the inflated length, to which
  // `out` is then cut. A dump that inflates to more than that fails like a damaged one and gives
  // nullopt.
  uLongf size = out.size();
  if (::uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                   reinterpret_cast<const Bytef*>(stream.data()), stream.size()) != Z_OK) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

}  // namespace

int64_t millisecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

std::optional<ErrorReport> plainReportOf(const RecordedRequest& request) {
  const std::string& bytes = request.method == "POST" ? request.body : request.frame.payload;
  StrUpyRequestPayload payload;
  if (bytes.empty() || !mrv::strupdate::parseMessage(payload, bytes) ||
      !payload.error_dump().has_error_code()) {
    return std::nullopt;
  }
  const std::optional<std::string> text = inflated(payload.error_dump().dump());
  if (!text) return std::nullopt;
  return ErrorReport{payload.error_dump().error_code(), *text};
}

std::optional<int64_t> streamPosition(const StrUpyRequestHeader& header, int32_t id) {
  for (const QSTAT& stream : header.qstats()) {
    if (stream.id() == id) return stream.time_stamp();
  }
  return std::nullopt;
}

void E2eTest::SetUp() {
  port_ = sharedLoopbackPort();
  ASSERT_NE(port_, 0) << "no port free on 127.0.0.1 to 127.0.0.3";
  setEnvironment();
  EngineDouble::instance().reset();
  StatusLog::instance().reset();
  AccountSteps::instance().reset();
  server_ = makeServer();
  ASSERT_TRUE(server_->listening()) << "cannot listen on 127.0.0.1:" << port_;
  library_ = std::make_unique<LibraryUnderTest>(MRV_E2E_LIBRARY_PATH);
  ASSERT_TRUE(library_->loaded()) << library_->error();
}

void E2eTest::TearDown() {
  // The library first: its worker must not meet a vanishing server on its way out.
  library_.reset();
  server_.reset();
  EngineDouble::instance().reset();
}

// Called from SetUp rather than a constructor, so that an updateHost_ set in a derived fixture's
// constructor, as in StalledResolverTest, still reaches the library. The guards stay in
// environment_ as long as the fixture lives.
void E2eTest::setEnvironment() {
  const std::string machineIdFile = dataFolder_.file("machine-id");
  writeFileBytes(machineIdFile, "e2e-test-machine\n");
  const std::pair<const char*, std::optional<std::string>> values[] = {
      {"MARVO_PROGRAM_PATH", programFolder_.path()},
      {"MARVO_DATA_PATH", dataFolder_.path()},
      {"MARVO_LOG_PATH", logFolder_.path()},
      {"MARVO_MACHINE_ID_FILE", machineIdFile},
      {"MARVO_SETTINGS_FILE", std::nullopt},
      {"MRVSTRUPDATE_UPDATE_HOST", updateHost_},
      {"MRVSTRUPDATE_ZRC_HOST", std::string(kServerHost)},
      {"MRVSTRUPDATE_PORT", std::to_string(port_)},
  };
  for (const auto& [name, value] : values) {
    environment_.push_back(std::make_unique<ScopedEnv>(name, value));
  }
  for (const char* name : kProxyVariables) {
    environment_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
}

std::unique_ptr<ScriptedServer> E2eTest::makeServer(const std::string& address,
                                                    bool resetOnClose) const {
  ServerOptions options;
  options.address = address;
  // The library is given a single port, so further servers can differ from the first only in their
  // address.
  options.port = port_;
  options.idleAnswerAfter = kIdleAnswer;
  options.resetOnClose = resetOnClose;
  return std::make_unique<ScriptedServer>(options);
}

// A failed ASSERT leaves only this helper; the calling test goes on unless it checks for fatal
// failures. update() is not reached when initialize() fails.
void E2eTest::startSession(int32_t clientType) {
  ASSERT_EQ(library_->initialize(), 0);
  ASSERT_EQ(library_->update(kInstallationId, 0, 0, &StatusLog::callback, clientType), 0);
}

std::optional<RecordedRequest> E2eTest::awaitRequest(const ScriptedServer& server, size_t index,
                                                     std::chrono::milliseconds timeout) {
  const std::vector<RecordedRequest> requests = server.waitForRequests(index + 1, timeout);
  if (requests.size() <= index) {
    ADD_FAILURE() << "request " << index << " did not reach " << server.address() << " (it has "
                  << requests.size() << ")";
    return std::nullopt;
  }
  return requests[index];
}

bool E2eTest::answerWaiting(ScriptedServer& server, ScriptedResponse response) {
  if (!server.waitForWaiting(1, kEventWait)) {
    ADD_FAILURE() << "no request waiting at " << server.address();
    return false;
  }
  server.queue(std::move(response));
  return true;
}

std::optional<RecordedRequest> E2eTest::serve(ScriptedServer& server, ScriptedResponse response) {
  const size_t next = server.requestCount();
  if (!answerWaiting(server, std::move(response))) return std::nullopt;
  return awaitRequest(server, next);
}

std::optional<RecordedRequest> E2eTest::connectUntil(const ScriptedServer& server, size_t index,
                                                     std::chrono::milliseconds timeout,
                                                     Clock::time_point* lastConnect) {
  const Clock::time_point end = Clock::now() + timeout;
  // Each turn waits up to 100 ms for the request, so the default 5 s allow about 50 connects. The
  // last wait may run past `end` by that much.
  while (Clock::now() < end) {
    // Taken before the call, so that a delay measured from it includes the call itself.
    if (lastConnect) *lastConnect = Clock::now();
    library_->connect();
    const std::vector<RecordedRequest> requests = server.waitForRequests(index + 1, kConnectRetry);
    if (requests.size() > index) return requests[index];
  }
  ADD_FAILURE() << "request " << index << " did not reach " << server.address()
                << " after mrvStrConnect";
  return std::nullopt;
}

bool E2eTest::waitForWorkerEnd(std::chrono::milliseconds timeout) const {
  // Nothing announces the end; the engine double's records are checked every few milliseconds.
  const Clock::time_point end = Clock::now() + timeout;
  while (Clock::now() < end) {
    // Only the newest handle counts: after a restart, the closed module of the earlier session
    // must not pass for the end of the new one. A session that never opened a module runs into the
    // time-out and gives false, with no failure reported here.
    const auto opened = EngineDouble::instance().callsOf("avldrCreateHandle");
    if (!opened.empty() &&
        EngineDouble::instance().closeCount(static_cast<uint32_t>(opened.back().result)) > 0) {
      return true;
    }
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

void E2eTest::installUserInterfaceModule() const {
  std::filesystem::copy_file(MRV_E2E_UI_MODULE_PATH, programFolder_.file("Mvui4h.dll"),
                             std::filesystem::copy_options::overwrite_existing);
}

std::string E2eTest::eventsLog() const {
  return readFileBytes(logFolder_.file("events.log"));
}

std::string E2eTest::counters() const {
  return readFileBytes(logFolder_.file("counters.txt"));
}

std::string E2eTest::stateValue(const std::string& key) const {
  const std::u16string file = platform::utf8ToUtf16(dataFolder_.path() + "/marvo5.ini");
  const std::u16string wideKey = platform::utf8ToUtf16(key);
  std::u16string buffer(kStateValueUnits, u'\0');
  // The default is empty, so a missing key and an empty value look the same to callers. The
  // returned count then cuts the buffer down to the text itself.
  const uint32_t n = iniGetPrivateProfileString(u"Common", wideKey.c_str(), u"", buffer.data(),
                                                kStateValueUnits, file.c_str());
  buffer.resize(n);
  return platform::utf16ToUtf8(buffer);
}

std::string E2eTest::stateFileProblem() const {
  // A session whose state never changed has written nothing.
  if (!std::filesystem::exists(dataFolder_.file("marvo5.ini"))) return std::string();
  const std::string roundTime = stateValue("RoundTime");
  if (roundTime.empty() || roundTime.find_first_not_of("-0123456789") != std::string::npos) {
    return "RoundTime is '" + roundTime + "'";
  }
  const std::string wakeUp = stateValue("StrUpdateWakeUp");
  // The length needs its own test because allHex accepts a text of any length, even none. Sixteen
  // digits are the full width of a 64-bit value.
  if (wakeUp.size() != 16 || !allHex(wakeUp)) return "StrUpdateWakeUp is '" + wakeUp + "'";
  const std::string status = stateValue("LastStrUpdateCIID");
  if (status.empty()) return std::string();
  // An odd length is refused before decoding, since hexBytes would drop the last digit and the
  // rest might still parse.
  if (status.size() % 2 != 0 || !allHex(status)) return "LastStrUpdateCIID is '" + status + "'";
  StrUpyRequestHeader header;
  if (!mrv::strupdate::parseMessage(header, hexBytes(status))) {
    return "LastStrUpdateCIID does not parse";
  }
  return std::string();
}

StrUpyRequestHeader E2eTest::savedStatus() const {
  StrUpyRequestHeader header;
  if (!mrv::strupdate::parseMessage(header, hexBytes(stateValue("LastStrUpdateCIID")))) {
    // A failed parse may leave some fields filled in; clearing them keeps callers from reading
    // half a status.
    header.Clear();
  }
  return header;
}

}  // namespace mrv::test::e2e

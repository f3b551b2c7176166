// The session loop: exchange after exchange with the server, and what each response orders.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "api/ResultCodes.h"
#include "exchange/QstatTypes.h"
#include "host/kobBase.h"
#include "host/mrvCmnOS.h"
#include "host/mrvProperty.h"
#include "mrv/platform/Env.h"
#include "mrv/platform/Text.h"
#include "remote/RemoteAssistanceHost.h"
#include "session/StreamingUpdateClient.h"
#include "strupdate/WireFormat.h"

namespace mrv::strupdate {

namespace {

// Events handleWakeUp() acts on; an event with another number is logged and nothing more.
enum : int32_t {
  WAKEUP_REFRESH_REMOTE_CONTROL = 1,
  WAKEUP_RESET_ACCOUNT = 3,
};

// The wait is rand() % 140 + 60, so 60 to 199 seconds: a draw of 1000 leaves 20 and gives 80
// seconds. The random part keeps clients that failed together from returning together.
constexpr uint32_t kBackOffMinimumSeconds = 60;
constexpr uint32_t kBackOffSpreadSeconds = 140;
constexpr size_t kEventTextUnits = 1024;
constexpr size_t kRefusedPulseTextUnits = 96;
constexpr size_t kModulePathUnits = 260;
constexpr uint32_t kEventLogType = 5;

using AccountStatusPackage = int32_t (*)(int32_t, int32_t, void*);
using ExecuteCommand = int32_t (*)(const char16_t*);

// "%s\\Mvui4h.dll" with the program folder, in the 260-unit path buffer. A path that does not
// fit is empty: cut to fit, it would name another file (".../Mvui4h.d").
std::u16string userInterfaceModulePath(const char16_t* programFolder) {
  std::u16string path = platform::toText(programFolder) + u"\\Mvui4h.dll";
  // One unit stays free for the terminator. The suffix takes 11 units, so a folder of 248 gives
  // 259 and passes, while 249 gives 260 and is refused.
  if (path.size() > kModulePathUnits - 1) return std::u16string();
  return path;
}

}  // namespace

// A stop during the initial silence returns before anything is allocated. If the first handle
// cannot be created, the stop flag skips the loop, yet the release steps below still run and the
// creation error is returned.
int32_t StreamingUpdateClient::run() {
  if (!waitOutSilence()) return kResultOk;
  int32_t result = acquireBuffers();
  if (result != kResultOk) return result;
  connectionFailed_ = 0;
  result = resetTransfer(TransferHandles::kCreate);
  if (result != kResultOk) {
    stopRequested_ = 1;
  } else {
    addressList_.selectNext();
  }
  while (!stopRequested_.load()) {
    // False comes only from handleShutup(), which has already released the transfer and told the
    // host, so only the buffers are left to free.
    if (!iterate(result)) {
      releaseBuffers();
      return result;
    }
  }
  resetTransfer(TransferHandles::kRelease);
  releaseBuffers();
  return result;
}

// A selected list entry takes precedence over serverHost_. `result` keeps the latest failure until
// an exchange succeeds, so run() returns the outcome of the last round.
bool StreamingUpdateClient::iterate(int32_t& result) {
  const bool fromList = !addressList_.currentHost().empty();
  const std::string host = fromList ? std::string(addressList_.currentHost())
                                    : std::string(serverHost_ ? serverHost_ : "");
  int32_t step = runExchange(host);
  if (step == kResultOk) step = parseResponse(receiveBuffer_.data.get(), receiveBuffer_.used);
  if (step != kResultOk) {
    result = step;
    // A back-off ends early only for a stop, which also ends the loop.
    recoverFromFailure(fromList ? host : std::string());
    return true;
  }
  result = kResultOk;
  // Reads and clears the flag in one step: the host hears of the first success after a failure,
  // not of each later one. It must be cleared before tellHost(), because connectionStatus()
  // reports 0 while it is set.
  if (connectionFailed_.exchange(0)) tellHost();
  // Runs before dispatch(), which reads the type from the header only afterwards, so a command the
  // engine replaced is handled in its new form.
  engineStep(ENGINE_TRANSFORM_COMMAND);
  if (!dispatch(result)) return false;
  // The payload may still point into the receive buffer, which the next exchange fills again.
  payload_.clear();
  saveSessionState();
  return true;
}

// A failed list host is dropped and the loop tries again without a pause; a failure of serverHost_
// waits first. The flag is set before backOff() because that reports to the host again once the
// handle is recreated, and the status must stay 0 until an exchange succeeds.
bool StreamingUpdateClient::recoverFromFailure(const std::string& listHost) {
  connectionFailed_ = 1;
  if (!listHost.empty()) {
    addressList_.dropCurrent();
    transfer_.reset(TransferHandles::kRebuild);
    return true;
  }
  const uint32_t seconds =
      static_cast<uint32_t>(std::rand()) % kBackOffSpreadSeconds + kBackOffMinimumSeconds;
  return backOff(seconds);
}

// The request header doubles as session state: the response's qstat has been adopted into it by
// the time this is read.
int32_t StreamingUpdateClient::messageType() const {
  const StrUpyRequestHeader& header = requestHeader_.message();
  return header.has_qstat() ? header.qstat().type() : 0;
}

// Only a shutup can return false. Other handlers that cannot go on set stopRequested_ and return
// normally, so run() leaves through its usual release path.
bool StreamingUpdateClient::dispatch(int32_t& result) {
  switch (messageType()) {
    case QSTAT_NONE:
    case QSTAT_PROXY:  // the next request carries the connection details
    case QSTAT_NOP:
      return true;
    case QSTAT_SHUTUP:
      return handleShutup(result);
    case QSTAT_REJECT:
      handleReject(result);
      return true;
    case QSTAT_ECHO:
      echoXorSum_ = echoXor();
      return true;
    case QSTAT_UPDATE:
      if (!payload_.empty()) engineStep(ENGINE_INSERT_PULSE);
      return true;
    case QSTAT_WAKEUP:
      handleWakeUp();
      return true;
    default:
      engineStep(ENGINE_UNKNOWN_COMMAND);
      return true;
  }
}

// A payload that is missing, unparsable or without seconds is ignored and the session carries on.
// Otherwise the handle is released for the whole silence and created again after it: 90 seconds
// becomes a wait of 90000 ms, which a wake can cut short.
bool StreamingUpdateClient::handleShutup(int32_t& result) {
  StrUpyResponsePayloadShutup shutup;
  if (payload_.empty() || !parseMessage(shutup, payload_.view()) || !shutup.has_silence_seconds()) {
    return true;
  }
  resetTransfer(TransferHandles::kRelease);
  const auto seconds = static_cast<uint32_t>(shutup.silence_seconds());
  // Stored before the wait, so the state file already holds the silence if the process ends during
  // it.
  setSilence(seconds);
  if (seconds == 0) return false;  // silent until the host asks to connect
  // 64-bit milliseconds: a silence past 49.7 days is waited out in full, in pieces.
  if (waitForWake(static_cast<uint64_t>(seconds) * 1000) && !resumeAfterWake()) return false;
  const int32_t created = resetTransfer(TransferHandles::kCreate);
  if (created != kResultOk) {
    result = created;
    stopRequested_ = 1;
  }
  return true;
}

// A payload that is missing, unparsable or names no servers leaves the address list and the
// handles as they were.
void StreamingUpdateClient::handleReject(int32_t& result) {
  StrUpyResponsePayloadReject reject;
  if (payload_.empty() || !parseMessage(reject, payload_.view())) return;
  if (reject.ipv4_servers_size() == 0 && reject.ipv6_servers_size() == 0) return;
  addressList_.replaceEntries(reject.ipv4_servers().data(),
                              static_cast<size_t>(reject.ipv4_servers_size()));
  // Selected before the rebuild, so the next iterate() already finds the new host. kRebuild does
  // not notify the host.
  addressList_.selectNext();
  const int32_t rebuilt = resetTransfer(TransferHandles::kRebuild);
  if (rebuilt != kResultOk) {
    result = rebuilt;
    stopRequested_ = 1;
  }
}

void StreamingUpdateClient::handleWakeUp() {
  StrUpyResponsePayloadWakeUp wakeUp;
  if (payload_.empty() || !parseMessage(wakeUp, payload_.view()) || !wakeUp.has_event()) return;
  char text[kEventTextUnits];
  std::snprintf(text, sizeof text, "StrUpp WAKEUP event %d", wakeUp.event());
  const std::u16string line = platform::utf8ToUtf16(text);
  basLogEvent2(u"%1", line.c_str(), nullptr, nullptr, nullptr, kEventLogType);
  if (wakeUp.event() == WAKEUP_REFRESH_REMOTE_CONTROL) refreshRemoteControlSettings();
  if (wakeUp.event() == WAKEUP_RESET_ACCOUNT) resetAccount();
}

// The lock is held until the return, including the calls into the loaded module. The account
// settings are cleared only if the module offers the status function; opening the account page is
// optional on top of that.
void StreamingUpdateClient::resetAccount() {
  platform::CriticalSectionLock lock(*wakeUpLock_);
  const char16_t* programFolder = fsGetMarvoProgramPath();
  if (!programFolder) return;
  const std::u16string path = userInterfaceModulePath(programFolder);
  if (path.empty()) return;
  platform::Env* env = platform::Env::defaultEnv();
  platform::ModuleHandle module = nullptr;
  if (env->loadModule(path, &module) != 0 || !module) return;
  auto accountStatus = reinterpret_cast<AccountStatusPackage>(
      env->findSymbol(module, "MvuiGetMarvoAccountStatusPackage"));
  if (accountStatus) {
    accountStatus(3, 1, nullptr);
    mrv::settings::SetProperty(u"marvocfg://marvo5/Common/AccountUID", u"");
    mrv::settings::SetProperty(u"marvocfg://marvo5/Common/AccountEmail", u"");
    mrv::settings::SetProperty(u"marvocfg://marvo5/Common/AccountUserID", u"");
    auto execute = reinterpret_cast<ExecuteCommand>(env->findSymbol(module, "MvuiExecuteCommand"));
    if (execute) execute(u"frame:load_page:page_account");
  }
  // Both function pointers lead into this module, so neither may be called after this.
  env->freeModule(module);
}

void StreamingUpdateClient::engineStep(EngineStep step) {
  switch (step) {
    case ENGINE_UNKNOWN_COMMAND:
      engine_.handleUnknownCommand(requestHeader_, payload_.view());
      break;
    case ENGINE_TRANSFORM_COMMAND:
      // The engine's replacement alone is no reason to write the state file.
      if (engine_.transformCommand(requestHeader_, payload_)) snapshotSavedState();
      break;
    case ENGINE_TRANSFORM_REQUEST:
      if (engine_.transformRequest(requestHeader_, payload_.view(), requestBody_)) {
        snapshotSavedState();
      }
      break;
    case ENGINE_INSERT_PULSE:
      insertPulse();
      break;
  }
}

// No answer leaves the retry state untouched, success resets it through stored(), and any other
// code goes to refused(), which gets the editable request header. Only when that returns false is
// the pulse reported to the server.
void StreamingUpdateClient::insertPulse() {
  const std::optional<int32_t> answer = engine_.insertPulse(payload_.view());
  if (!answer) return;
  if (*answer == MRV_RUNTIME_OK) {
    pulseRetry_.stored();
    return;
  }
  if (pulseRetry_.refused(requestHeader_.edit())) return;
  // Let go: the server hears that this pulse never reached the engine.
  const QSTAT& qstat = requestHeader_.message().qstat();
  // snprintf returns the length it needed, not the length it wrote. The longest text is 36 fixed
  // characters plus 11, 20 and 11 for the numbers, 78 in all, so the view below stays inside the
  // 96.
  char text[kRefusedPulseTextUnits];
  const int length =
      std::snprintf(text, sizeof text, "RefusedPulse id=%d time_stamp=%lld result=%d", qstat.id(),
                    static_cast<long long>(qstat.time_stamp()), *answer);
  if (length > 0) reportRefusal(std::string_view(text, static_cast<size_t>(length)));
}

}  // namespace mrv::strupdate

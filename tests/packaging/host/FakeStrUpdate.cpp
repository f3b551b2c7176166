// A stand-in for libmrvstrupdate.so that reports errors, for the host's tests: mrvStrUpdate
// fails with a transfer error after telling "connected" from a thread of its own, finish finds
// no session, the status has fixed counters. Knobs (environment):
//   FAKE_STRUPDATE_INIT_RESULT  what InitializeStrUpdate returns (default 0)
//   FAKE_STRUPDATE_BUSY         when set, a non-blocking mrvStrGetStatus returns 1460
//   FAKE_STRUPDATE_REPORTS      the values the status callback is told, in order, as digits
//                               ("10": connected, then lost; default "1")
// Any export called from inside the status callback ends the process with exit code 3: a host
// must never call back into the library from there.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "mrvstrupdate.h"

namespace {

thread_local bool insideCallback = false;
std::thread reporter;

void refuseReentry() {
  if (!insideCallback) return;
  static const char message[] = "fake: export called from the status callback\n";
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
  ::_exit(3);
}

int32_t intFromEnvironment(const char* name, int32_t fallback) {
  const char* value = ::getenv(name);
  return value && *value ? static_cast<int32_t>(::strtol(value, nullptr, 10)) : fallback;
}

std::string narrow(const char16_t* text) {
  std::string result;
  for (; text && *text; ++text) result += *text < 0x80 ? static_cast<char>(*text) : '?';
  return result;
}

}  // namespace

extern "C" {

int32_t InitializeStrUpdate(void) {
  refuseReentry();
  return intFromEnvironment("FAKE_STRUPDATE_INIT_RESULT", 0);
}

int32_t DeinitializeStrUpdate(void) {
  refuseReentry();
  if (reporter.joinable()) reporter.join();
  std::fputs("fake: deinitialised\n", stderr);
  return 0;
}

int32_t mrvStrStartZRCChannel(void) {
  return 0;
}

int32_t mrvStrUpdate(const char16_t* installationId, int32_t, uint32_t,
                     void (*statusCallback)(int32_t), int32_t clientType) {
  refuseReentry();
  const char* dataFolder = ::getenv("MARVO_DATA_PATH");
  const char* programFolder = ::getenv("MARVO_PROGRAM_PATH");
  const char* logFolder = ::getenv("MARVO_LOG_PATH");
  std::fprintf(stderr, "fake: id=%s client-type=%d data=%s program=%s log=%s\n",
               narrow(installationId).c_str(), static_cast<int>(clientType),
               dataFolder ? dataFolder : "", programFolder ? programFolder : "",
               logFolder ? logFolder : "");
  const char* reports = ::getenv("FAKE_STRUPDATE_REPORTS");
  const std::string values = reports ? reports : "1";
  if (statusCallback && !reporter.joinable()) {
    reporter = std::thread([statusCallback, values] {
      insideCallback = true;
      for (const char value : values) statusCallback(value - '0');
      insideCallback = false;
    });
  }
  return 11207;
}

int32_t mrvStrUpdateFinish(void) {
  refuseReentry();
  std::fputs("fake: finish\n", stderr);
  return 11103;
}

int32_t mrvStrVPSUpdated(uint32_t) {
  return 11103;
}

int32_t mrvStrGetStatus(int32_t* active, uint64_t* lastPulseTime, uint32_t* enginePulseCount,
                        uint32_t* pulsesInserted, uint8_t nonBlocking) {
  refuseReentry();
  if (nonBlocking && ::getenv("FAKE_STRUPDATE_BUSY")) return 1460;
  if (active) *active = 1;
  if (lastPulseTime) *lastPulseTime = 1700000000;  // 2023-11-14 22:13:20 UTC
  if (enginePulseCount) *enginePulseCount = 5;
  if (pulsesInserted) *pulsesInserted = 3;
  return 0;
}

int32_t mrvStrConnect(void) {
  refuseReentry();
  return 0;
}

}  // extern "C"

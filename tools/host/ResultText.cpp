#include "ResultText.h"

namespace mrv::host {

namespace {

// libcurl's codes stay below 200; a wider window would swallow unrelated codes.
constexpr int32_t kTransferErrorBase = 11200;
constexpr int32_t kTransferErrorEnd = 11400;

}  // namespace

std::string describeResult(int32_t code) {
  switch (code) {
    case 0:
      return "ok";
    case 8:
      return "out of memory";
    case 87:
      return "missing or invalid input";
    case 1460:
      return "busy or timed out";
    case 11102:
      return "library not initialised, or HTTP set-up failed";
    case 11103:
      return "no update session, or a failed exchange";
    default:
      break;
  }
  if (code > kTransferErrorBase && code < kTransferErrorEnd) {
    return "transfer error " + std::to_string(code - kTransferErrorBase) + " (libcurl code)";
  }
  return "unknown result";
}

}  // namespace mrv::host

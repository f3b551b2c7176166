/*
 * Gives a result code its message: named codes are matched first, then the window of libcurl
 * transfer errors, and whatever is left is unknown.
 */
#include "ResultText.h"

#include "mrvstrupdate.h"

namespace mrv::host {

namespace {

// libcurl's codes stay below 200; a wider window would swallow unrelated codes.
constexpr int32_t kTransferErrorBase = MRVSTRUPDATE_TRANSFER_ERROR;
// Exclusive, like the base, so the libcurl codes recognised are 1 to 199.
constexpr int32_t kTransferErrorEnd = MRVSTRUPDATE_TRANSFER_ERROR + 200;

}  // namespace

std::string describeResult(int32_t code) {
  switch (code) {
    case MRVSTRUPDATE_OK:
      return "ok";
    case MRVSTRUPDATE_OUT_OF_MEMORY:
      return "out of memory";
    case MRVSTRUPDATE_INVALID_INPUT:
      return "missing or invalid input";
    case MRVSTRUPDATE_BUSY:
      return "busy or timed out";
    case MRVSTRUPDATE_NOT_INITIALIZED:
      return "library not initialised, or HTTP set-up failed";
    case MRVSTRUPDATE_NO_SESSION:
      return "no update session, or a failed exchange";
    default:
      break;
  }
  // The base itself is left out, as it would mean libcurl code 0, which is success.
  if (code > kTransferErrorBase && code < kTransferErrorEnd) {
    return "transfer error " + std::to_string(code - kTransferErrorBase) + " (libcurl code)";
  }
  return "unknown result";
}

}  // namespace mrv::host

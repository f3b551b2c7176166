// Result codes the library passes up its call chains and returns from the exports.
#pragma once

#include <cstdint>

namespace mrv::strupdate {

constexpr int32_t kResultOk = 0;
constexpr int32_t kResultOutOfMemory = 8;
constexpr int32_t kResultInvalidInput = 87;
// A wait ran out, or the status query found the library busy.
constexpr int32_t kResultTimeout = 1460;
// Library not initialised, or HTTP handles or options could not be set up.
constexpr int32_t kResultNotInitialized = 11102;
// No session, a bad frame or a failed exchange.
constexpr int32_t kResultFailed = 11103;
// A transfer that ended with a libcurl error gives kResultCurlBase + its CURLcode.
constexpr int32_t kResultCurlBase = 11200;

}  // namespace mrv::strupdate

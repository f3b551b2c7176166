// Keeps C++ exceptions inside a stand-in module: every exported function runs its body through
// guardedCall, which turns them into runtime result codes.
#pragma once

#include <cstdint>
#include <new>

#include "host/HostTypes.h"

namespace mrv::standin {

// ERROR_GEN_FAILURE: something failed that has no better code (a system call refused a lock).
constexpr int32_t kGeneralFailure = 31;

template <typename Body>
int32_t guardedCall(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return MRV_RUNTIME_OUT_OF_MEMORY;
  } catch (...) {
    return kGeneralFailure;
  }
}

}  // namespace mrv::standin

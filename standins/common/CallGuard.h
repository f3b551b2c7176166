// Keeps C++ exceptions inside a stand-in module: every exported function runs its body through
// guardedCall, which turns them into results.
#pragma once

#include <cstdint>
#include <new>

#include "host/HostTypes.h"

namespace mrv::standin {

// ERROR_GEN_FAILURE: something failed that has no better code (a system call refused a lock).
constexpr int32_t kGeneralFailure = MRV_RUNTIME_GENERAL_FAILURE;

// The body's result, or `onOutOfMemory` / `onError` when it throws.
template <typename Result, typename Body>
Result guardedCall(Result onError, Result onOutOfMemory, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return onOutOfMemory;
  } catch (...) {
    return onError;
  }
}

template <typename Body>
int32_t guardedCall(Body&& body) noexcept {
  return guardedCall<int32_t>(kGeneralFailure, MRV_RUNTIME_OUT_OF_MEMORY, body);
}

}  // namespace mrv::standin

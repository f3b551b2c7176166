// A shared library that calls the engine as the library under test does, built twice: linked
// into the engine tests, and as a module they load at run time. Shows which engine it reaches.
#pragma once

#include <cstdint>

// The name the loaded module is searched for.
#define MRV_INTERPOSED_CALLER_SYMBOL "interposedCallerCreateHandle"

extern "C" {

// avldrCreateHandle(0), as resolved for this library.
__attribute__((visibility("default"))) uint32_t interposedCallerCreateHandle();

}  // extern "C"

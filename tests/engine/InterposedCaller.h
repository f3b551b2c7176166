// A shared library that calls the engine as the library under test does, built twice: linked
// into the engine tests, and as a module they load at run time. Shows which engine it reaches.
#pragma once

#include <cstdint>

#if defined(_WIN32) && defined(MRV_INTERPOSED_CALLER_EXPORTS)
#define MRV_INTERPOSED_CALLER_API __declspec(dllexport)
#elif defined(_WIN32)
#define MRV_INTERPOSED_CALLER_API
#else
#define MRV_INTERPOSED_CALLER_API __attribute__((visibility("default")))
#endif

// The name the loaded module is searched for.
#define MRV_INTERPOSED_CALLER_SYMBOL "interposedCallerCreateHandle"

extern "C" {

// avldrCreateHandle(0), as resolved for this library.
MRV_INTERPOSED_CALLER_API uint32_t interposedCallerCreateHandle();

}  // extern "C"

/* The binary interface between the library and a test module, as a module built by the
 * product's own compiler sees it: which functions are exports, and how the notifier's
 * operations are called. Plain C macros, for the modules and the tests alike. */
#pragma once

#ifdef _WIN32
#define MRV_MODULE_EXPORT __declspec(dllexport)
#else
#define MRV_MODULE_EXPORT __attribute__((visibility("default")))
#endif

/* The notifier's operations are C++ member functions: on 32-bit Windows they take the object
 * in ECX and remove their own arguments (thiscall), so a caller through the table must call
 * them so. Everywhere else the object is simply the first argument. */
#if defined(_WIN32) && defined(__i386__)
#define MRV_NOTIFIER_CALL __attribute__((thiscall))
#else
#define MRV_NOTIFIER_CALL
#endif

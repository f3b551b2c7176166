// A module for the Env tests to load, look into and unload. Plain C only: anything that makes
// the loader keep the module (unique symbols, for one) would hide a reference leak.
#ifdef _WIN32
#define MRV_TEST_EXPORT __declspec(dllexport)
#else
#define MRV_TEST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" MRV_TEST_EXPORT int mrvPlatformTestValue() {
  return 42;
}

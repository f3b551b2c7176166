// A module for the Env tests to load, look into and unload. Plain C only: anything that makes
// the loader keep the module (unique symbols, for one) would hide a reference leak.
extern "C" __attribute__((visibility("default"))) int mrvPlatformTestValue() {
  return 42;
}

// A DLL with the library's export names and nothing behind them, for showing that the table
// check rejects what it must: built once with a ninth export, once importing from a DLL outside
// the allowed set.
#include <windows.h>

#define PROBE_EXPORT(name)                      \
  extern "C" __declspec(dllexport) int name() { \
    return 0;                                   \
  }

PROBE_EXPORT(InitializeStrUpdate)
PROBE_EXPORT(DeinitializeStrUpdate)
PROBE_EXPORT(mrvStrStartZRCChannel)
PROBE_EXPORT(mrvStrUpdate)
PROBE_EXPORT(mrvStrUpdateFinish)
PROBE_EXPORT(mrvStrVPSUpdated)
PROBE_EXPORT(mrvStrGetStatus)

#if defined(PROBE_EXTRA_EXPORT)
PROBE_EXPORT(mrvStrConnect)
PROBE_EXPORT(mrvStrDebugDump)
#elif defined(PROBE_FORBIDDEN_IMPORT)
extern "C" __declspec(dllexport) int mrvStrConnect() {
  return MessageBeep(MB_OK) ? 0 : 1;
}
#endif

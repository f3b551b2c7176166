// The Windows DLL entry: the load and unload hooks of the ELF build, run by the loader.
// Runs under the loader lock, so it only creates and deletes the process-wide state.
#include <windows.h>

#include "api/Library.h"

using mrv::strupdate::Library;

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      // No thread notifications: the library keeps no per-thread state.
      DisableThreadLibraryCalls(module);
      Library::onLoad();
      break;
    case DLL_PROCESS_DETACH:
      Library::onUnload();
      break;
    default:
      break;
  }
  return TRUE;
}

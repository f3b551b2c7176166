// The C entry points of the remote-assistance module (mrvZra.dll), looked up by name in this
// order. Texts are NUL-terminated UTF-16.
//
//   int32_t ZRADllInitW(int32_t 1, int32_t 0, const char16_t* logFilePath)   0 = success
//   ZRADllShutdown                                   must be present; never called
//   int32_t ZRADllStartZRCServerW(ZRCWksNotifier* notifier, const char16_t* accountId,
//                                 const char16_t* password, int32_t 1)       result ignored
//   ZRADllAbortCurrentSession                        must be present; never called
//   int32_t RegisterExternalSrv(int32_t (*launcher)(const char16_t* arguments))
//                                                    result ignored
//   int32_t ZRADllSetZRCServerW(const char16_t* serverUrl)   optional; 0 = success
//
// The notifier stays valid for the life of the process; the module may call it, and the
// launcher, from any of its threads.
#pragma once

#include <cstdint>

#include "remote/ZRCWksNotifier.h"

namespace mrv::strupdate {

extern "C" {
typedef int32_t (*ZraServiceLauncher)(const char16_t* arguments);
typedef int32_t (*ZraInitProc)(int32_t first, int32_t second, const char16_t* logFilePath);
typedef int32_t (*ZraStartServerProc)(ZRCWksNotifier* notifier, const char16_t* accountId,
                                      const char16_t* password, int32_t flags);
typedef int32_t (*ZraRegisterLauncherProc)(ZraServiceLauncher launcher);
typedef int32_t (*ZraSetServerProc)(const char16_t* serverUrl);
}

// The entry points of the loaded module; all null while none is loaded. The two that are never
// called are kept only to check that the module has them.
struct ZraEntryPoints {
  ZraInitProc init = nullptr;
  void* shutdown = nullptr;
  ZraStartServerProc startServer = nullptr;
  void* abortCurrentSession = nullptr;
  ZraRegisterLauncherProc registerLauncher = nullptr;
  ZraSetServerProc setServer = nullptr;
};

}  // namespace mrv::strupdate

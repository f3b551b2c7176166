/* The test stand-in for the product's user-interface module, built as "Mvui4h.dll"; with
 * MRV_MVUI_WITHOUT_VNC_EXPORTS it lacks the two VNC exports. Each call appends one line to the
 * file named by MRV_MVUI_RECORD: "started <a> <b> <c>" or "stopped <a>". Plain C, so that it
 * unloads when released. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ModuleAbi.h"
#include "RecordLine.h"

MRV_MODULE_EXPORT int32_t MvuiTestModulePresent(void) {
  return 1;
}

#ifndef MRV_MVUI_WITHOUT_VNC_EXPORTS
MRV_MODULE_EXPORT int32_t MvuiZRCVncServerStarted(int32_t first, int32_t second, int32_t third) {
  char line[64];
  snprintf(line, sizeof line, "started %d %d %d\n", first, second, third);
  recordLine("MRV_MVUI_RECORD", line);
  return 0;
}

MRV_MODULE_EXPORT int32_t MvuiZRCVncServerStopped(int32_t first) {
  char line[64];
  snprintf(line, sizeof line, "stopped %d\n", first);
  recordLine("MRV_MVUI_RECORD", line);
  return 0;
}
#endif

/*
 * Returns the engine's handle unchanged; nothing here closes it.
 */
#include "InterposedCaller.h"

#include "host/mrvEngLdr.h"

extern "C" uint32_t interposedCallerCreateHandle() {
  return avldrCreateHandle(0);
}

/* Compiles the public header as C and calls through it. */
#include "mrvstrupdate.h"

int main(void) {
  static const uint_least16_t id[] = {'a', 'b', 0};
  int32_t (*update)(const uint_least16_t*, int32_t, uint32_t, void (*)(int32_t), int32_t) =
      mrvStrUpdate;
  if (!update) return 1;
  /* Not initialised: refused, with the engine handle closed. */
  if (mrvStrUpdate(id, 0, 0, 0, 0) != 11102) return 2;
  if (mrvStrGetStatus(0, 0, 0, 0, 1) != 0) return 3;
  return 0;
}

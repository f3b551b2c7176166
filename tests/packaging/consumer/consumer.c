/* Built against the installed package: its header compiles as C and its library links and
 * loads with the stand-ins installed next to it. */
#include <mrvstrupdate.h>
#include <stdio.h>

int main(void) {
  int32_t result = mrvStrGetStatus(NULL, NULL, NULL, NULL, 0);
  if (result != MRVSTRUPDATE_OK) {
    fprintf(stderr, "consumer: mrvStrGetStatus returned %d, not 0\n", (int)result);
    return 1;
  }
  result = mrvStrUpdate(NULL, 0, 0, NULL, 0);
  if (result != MRVSTRUPDATE_NOT_INITIALIZED) {
    fprintf(stderr, "consumer: mrvStrUpdate before InitializeStrUpdate returned %d, not 11102\n",
            (int)result);
    return 1;
  }
  printf("consumer: ok, version %s\n", MRVSTRUPDATE_VERSION);
  return 0;
}

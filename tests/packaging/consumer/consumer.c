/* Built against the installed package: its header compiles as C and its library links and
 * loads with the stand-ins installed next to it. */
#include <mrvstrupdate.h>
#include <stdio.h>

int main(void) {
  int32_t result = mrvStrGetStatus(NULL, NULL, NULL, NULL, 0);
  if (result != 0) {
    fprintf(stderr, "consumer: mrvStrGetStatus returned %d, not 0\n", (int)result);
    return 1;
  }
  result = mrvStrUpdate(NULL, 0, 0, NULL, 0);
  if (result != 11102) {
    fprintf(stderr, "consumer: mrvStrUpdate before InitializeStrUpdate returned %d, not 11102\n",
            (int)result);
    return 1;
  }
  puts("consumer: ok");
  return 0;
}

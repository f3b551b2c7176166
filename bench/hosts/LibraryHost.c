/* mrv-bench-libhost LIBRARY: the least a host of the library does. Loads it, starts the update
 * session (engine module 0: the session opens its own) and then only answers the bench's
 * commands (HostUsage.h) until its standard input ends; then stops and unloads the session. The
 * environment (product folders, server host and port) is the bench's. Prints first:
 *   load_ns T     before dlopen
 *   start_ns T    before InitializeStrUpdate
 *   ready         after mrvStrUpdate returned */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>

#include "HostUsage.h"
#include "mrvstrupdate.h"

static void on_status(int32_t status) {
  (void)status;
}

#define FIND(handle, name) ((__typeof__(&name))dlsym(handle, #name))

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: mrv-bench-libhost LIBRARY\n");
    return 2;
  }
  const int64_t load = host_now_ns();
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "mrv-bench-libhost: %s\n", dlerror());
    return 2;
  }
  __typeof__(&InitializeStrUpdate) initialize = FIND(library, InitializeStrUpdate);
  __typeof__(&DeinitializeStrUpdate) deinitialize = FIND(library, DeinitializeStrUpdate);
  __typeof__(&mrvStrUpdate) update = FIND(library, mrvStrUpdate);
  __typeof__(&mrvStrUpdateFinish) finish = FIND(library, mrvStrUpdateFinish);
  if (!initialize || !deinitialize || !update || !finish) {
    fprintf(stderr, "mrv-bench-libhost: the library lacks an export\n");
    return 2;
  }
  static const char id[] = "5eb0c0de-0000-4000-8000-00000000be4c";
  MRVSTRUPDATE_CHAR16 installation[sizeof id];
  for (size_t i = 0; i < sizeof id; ++i) installation[i] = (MRVSTRUPDATE_CHAR16)id[i];
  const int64_t start = host_now_ns();
  int32_t result = initialize();
  if (result == 0) result = update(installation, 0, 0, &on_status, 0);
  if (result != 0) {
    fprintf(stderr, "mrv-bench-libhost: the library gave %d\n", (int)result);
    return 1;
  }
  printf("load_ns %lld\nstart_ns %lld\nready\n", (long long)load, (long long)start);
  fflush(stdout);
  while (host_serve_command()) {
  }
  finish();
  deinitialize();
  return 0;
}

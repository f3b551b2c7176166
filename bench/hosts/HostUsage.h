/* What the bench's minimal host programs (mrv-bench-libhost, mrv-bench-curlhost) tell the bench
 * about themselves, and the command loop they share with it: on standard input the bench sends
 * "sample" or "memory" (one line comes back) and ends the program by closing the pipe. Called
 * from the programs' main thread only. */
#ifndef MRV_BENCH_HOST_USAGE_H
#define MRV_BENCH_HOST_USAGE_H

#include <stdint.h>

int64_t host_now_ns(void);

/* Prints "sample cpu_ns=.. voluntary=.. involuntary=.." for the whole process: CPU time of
 * every thread and context switches (a voluntary one is one sleep and so one wake-up later).
 * Cheap, so that sampling adds next to nothing to what it measures. */
void host_print_sample(void);
/* Prints "memory rss_kib=.. pss_kib=.. threads=..": VmRSS, Pss of smaps_rollup, threads. */
void host_print_memory(void);

/* Reads one command from standard input and answers it; 0 once the input has ended. */
int host_serve_command(void);

#endif

/*
 * Measures the calling process from its clocks, getrusage and /proc, and prints each answer as one
 * line on standard output. host_serve_command reads a line and picks the printer, and its result
 * tells the caller's loop whether to go on.
 */
#define _GNU_SOURCE
#include "HostUsage.h"

#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

int64_t host_now_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

/* The number after `name` in the first line of `path` that starts with it; -1 without one. */
static long long field_of(const char* path, const char* name) {
  FILE* file = fopen(path, "r");
  if (!file) return -1;
  char line[256];
  long long value = -1;
  const size_t length = strlen(name);
  while (fgets(line, sizeof line, file)) {
    if (strncmp(line, name, length) == 0) {
      /* %lld skips the blanks after the name and stops at the unit, so "VmRSS:   5120 kB" gives
         5120. Without a number, value keeps its -1. */
      sscanf(line + length, "%lld", &value);
      break;
    }
  }
  fclose(file);
  return value;
}

void host_print_sample(void) {
  struct timespec cpu;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  printf("sample cpu_ns=%lld voluntary=%ld involuntary=%ld\n",
         (long long)cpu.tv_sec * 1000000000 + cpu.tv_nsec, usage.ru_nvcsw, usage.ru_nivcsw);
  /* A pipe is fully buffered, so without the flush the reader would wait for a line still held
     here. */
  fflush(stdout);
}

void host_print_memory(void) {
  printf("memory rss_kib=%lld pss_kib=%lld threads=%lld\n", field_of("/proc/self/status", "VmRSS:"),
         field_of("/proc/self/smaps_rollup", "Pss:"), field_of("/proc/self/status", "Threads:"));
  fflush(stdout);
}

int host_serve_command(void) {
  char line[64];
  if (!fgets(line, sizeof line, stdin)) return 0;
  if (strncmp(line, "sample", 6) == 0) host_print_sample();
  if (strncmp(line, "memory", 6) == 0) host_print_memory();
  return 1;
}

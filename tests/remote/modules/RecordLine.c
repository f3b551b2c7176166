/*
 * Opens the file anew for each line, creating it if needed, and drops the line silently when that
 * fails.
 */
#include "RecordLine.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void recordLine(const char* fileVariable, const char* line) {
  const char* path = getenv(fileVariable);
  if (!path) return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t written = write(fd, line, strlen(line));
  (void)written;
  close(fd);
}

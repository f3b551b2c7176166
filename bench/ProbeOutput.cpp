/*
 * Writes a probe's values to standard output and treats the end of standard input as the driver's
 * signal to stop.
 */
#include "ProbeOutput.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace mrv::bench {
namespace {

bool publishedOnce = false;

}  // namespace

void ProbeOutput::publish(const ProbeValues& values) {
  // Flushed because a lingering probe stays alive while the driver waits for the end line.
  std::cout << values.text() << kEndLine << "\n" << std::flush;
  publishedOnce = true;
}

bool ProbeOutput::published() {
  return publishedOnce;
}

bool ProbeOutput::inputEnded() {
  pollfd entry{STDIN_FILENO, POLLIN, 0};
  if (poll(&entry, 1, 0) == 0) return false;
  char byte;
  // A closed pipe also makes poll() return, and read() then gives 0. If data is there instead, one
  // byte is consumed and the answer is false.
  return read(STDIN_FILENO, &byte, 1) <= 0;
}

void ProbeOutput::awaitInputEnd() {
  char buffer[256];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    // Incoming bytes are thrown away, and a read interrupted by a signal is tried again.
    if (got == 0 || (got < 0 && errno != EINTR)) return;
  }
}

}  // namespace mrv::bench

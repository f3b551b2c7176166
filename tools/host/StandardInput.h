// The host's standard input, read as it comes. On a terminal it is switched to single keys
// without echo (restored on destruction; Ctrl-C still interrupts). descriptor() is what a socket
// wait (Env::waitForSockets) watches: on POSIX the input itself; on Windows, where only sockets
// can be waited on, a wake socket that an internal reader thread signals whenever it has read
// something or met the end.
// Main thread only.
#pragma once

#include <cstddef>
#include <memory>

#include "mrv/platform/SocketWait.h"

namespace mrv::host {

class StandardInput {
 public:
  // `descriptor`: the C runtime's descriptor of the input (0 for standard input).
  explicit StandardInput(int descriptor);
  ~StandardInput();
  StandardInput(const StandardInput&) = delete;
  StandardInput& operator=(const StandardInput&) = delete;

  // Whether the input is a terminal now taking single keys.
  bool keys() const;
  // Takes single keys again after the shell changed the terminal's mode (Ctrl-Z, fg).
  void resume();
  // Readable while read() has something to give.
  platform::SocketHandle descriptor() const;
  // Up to `capacity` bytes of what is waiting: how many; 0 at the end of the input (or when it
  // cannot be read any more); -1 when nothing could be read this time but the input goes on.
  long read(char* bytes, size_t capacity);

  // Defined by each system's implementation (on Windows shared with its reader thread).
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mrv::host

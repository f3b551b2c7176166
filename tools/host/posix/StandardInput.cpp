/*
 * Reads a descriptor and, when it is a terminal, switches it to key-by-key input. The constructor
 * saves the old settings, resume() applies the raw ones again, and the destructor restores the
 * saved ones.
 */
#include "StandardInput.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace mrv::host {

struct StandardInput::State {
  int descriptor = -1;
  bool keys = false;
  struct termios saved {};
  struct termios raw {};
};

StandardInput::StandardInput(int descriptor) : state_(std::make_shared<State>()) {
  State& state = *state_;
  state.descriptor = descriptor;
  // For a pipe or a file, keys stays false, so no later call touches terminal settings.
  if (!::isatty(descriptor) || ::tcgetattr(descriptor, &state.saved) != 0) return;
  struct termios raw = state.saved;
  // ISIG is left alone, so Ctrl-C can still raise SIGINT.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  state.keys = ::tcsetattr(descriptor, TCSANOW, &raw) == 0;
  state.raw = raw;
}

void StandardInput::resume() {
  if (state_->keys) ::tcsetattr(state_->descriptor, TCSANOW, &state_->raw);
}

StandardInput::~StandardInput() {
  if (state_->keys) ::tcsetattr(state_->descriptor, TCSANOW, &state_->saved);
}

bool StandardInput::keys() const {
  return state_->keys;
}

platform::SocketHandle StandardInput::descriptor() const {
  return state_->descriptor;
}

long StandardInput::read(char* bytes, size_t capacity) {
  const ssize_t count = ::read(state_->descriptor, bytes, capacity);
  if (count > 0) return static_cast<long>(count);
  // -1 means try again later; 0 covers the end of input and other errors.
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return -1;
  return 0;
}

}  // namespace mrv::host

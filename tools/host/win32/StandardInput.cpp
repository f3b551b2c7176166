#include "StandardInput.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "mrv/platform/WakeDescriptor.h"

namespace mrv::host {

// Shared with the reader thread, which may outlive the StandardInput: a blocking read of a
// console or a pipe cannot be called off, so the thread is left to end with the process.
struct StandardInput::State {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool console = false;
  bool keys = false;
  DWORD savedMode = 0;
  platform::WakeDescriptor wake;
  std::mutex mutex;
  std::string waiting;  // read, not yet taken
  bool ended = false;
};

namespace {

using State = StandardInput::State;

void readUntilTheEnd(const std::shared_ptr<State>& state) {
  char bytes[256];
  for (;;) {
    DWORD got = 0;
    const bool ok = ::ReadFile(state->handle, bytes, sizeof bytes, &got, nullptr) != 0;
    // A console has no end of its own: an empty read there is a key that gave no character.
    const bool end = !ok || (got == 0 && !state->console);
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->waiting.append(bytes, got);
      state->ended = end;
    }
    if (got > 0 || end) state->wake.signal();
    if (end) return;
  }
}

}  // namespace

StandardInput::StandardInput(int descriptor) : state_(std::make_shared<State>()) {
  State& state = *state_;
  state.handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
  if (state.handle == INVALID_HANDLE_VALUE || !state.wake.valid()) {
    state.ended = true;
    state.wake.signal();
    return;
  }
  state.console = ::GetConsoleMode(state.handle, &state.savedMode) != 0;
  // Processed input stays on, so Ctrl-C still reaches the control handler.
  if (state.console) {
    const DWORD raw = state.savedMode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
    state.keys = ::SetConsoleMode(state.handle, raw) != 0;
  }
  std::thread(readUntilTheEnd, state_).detach();
}

StandardInput::~StandardInput() {
  if (state_->keys) ::SetConsoleMode(state_->handle, state_->savedMode);
}

// The console keeps its mode while the host runs.
void StandardInput::resume() {}

bool StandardInput::keys() const {
  return state_->keys;
}

platform::SocketHandle StandardInput::descriptor() const {
  return state_->wake.descriptor();
}

long StandardInput::read(char* bytes, size_t capacity) {
  State& state = *state_;
  // Cleared before taking: what the thread adds meanwhile signals again.
  state.wake.clear();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.waiting.empty()) {
    const size_t count = std::min(capacity, state.waiting.size());
    std::memcpy(bytes, state.waiting.data(), count);
    state.waiting.erase(0, count);
    if (!state.waiting.empty() || state.ended) state.wake.signal();
    return static_cast<long>(count);
  }
  return state.ended ? 0 : -1;
}

}  // namespace mrv::host

#include "Terminal.h"

#include <windows.h>

#include <cstdio>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace mrv::host {

namespace {

HANDLE handleOf(Stream stream) {
  return ::GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

// Only a console that interprets the control sequences can redraw the line; an older one
// refuses the mode and gets plain lines.
bool outputTakesLiveLine() {
  const HANDLE output = handleOf(Stream::Out);
  DWORD mode = 0;
  if (!::GetConsoleMode(output, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return ::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

size_t outputColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(handleOf(Stream::Out), &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<size_t>(columns) : 0;
}

// WriteFile rather than the C runtime's text mode, which would turn every "\n" into "\r\n".
void writeAll(Stream stream, const std::string& text) {
  const HANDLE output = handleOf(stream);
  size_t done = 0;
  while (done < text.size()) {
    const size_t left = text.size() - done;
    const DWORD ask = left > 65536 ? 65536 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(output, text.data() + done, ask, &written, nullptr) || written == 0) return;
    done += written;
  }
}

std::string clockText() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(now.wHour),
                static_cast<unsigned>(now.wMinute), static_cast<unsigned>(now.wSecond));
  return text;
}

}  // namespace mrv::host

/*
 * Writes text straight to the output descriptors and answers questions about the terminal and the
 * local time.
 */
#include "Terminal.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace mrv::host {

bool outputTakesLiveLine() {
  return ::isatty(STDOUT_FILENO) == 1;
}

size_t outputColumns() {
  struct winsize size {};
  // A redirected output has no window size, so 0 stands for an unknown width.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void writeAll(Stream stream, const std::string& text) {
  const int descriptor = stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
  size_t done = 0;
  while (done < text.size()) {
    // write() may take only part of the text; the next round continues at done.
    const ssize_t written = ::write(descriptor, text.data() + done, text.size() - done);
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

std::string clockText() {
  const time_t now = ::time(nullptr);
  struct tm parts {};
  char text[16] = "";
  // If the conversion fails, text is still the empty string.
  if (::localtime_r(&now, &parts)) ::strftime(text, sizeof text, "%H:%M:%S", &parts);
  return text;
}

}  // namespace mrv::host

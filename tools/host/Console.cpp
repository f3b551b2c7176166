#include "Console.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace mrv::host {

namespace {

// Unbuffered writes keep stdout and stderr in order on a shared terminal and let a script
// read each line as soon as it is written.
void writeAll(int descriptor, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(descriptor, text.data() + done, text.size() - done);
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

std::string clockText() {
  const time_t now = ::time(nullptr);
  struct tm parts {};
  char text[16] = "";
  if (::localtime_r(&now, &parts)) ::strftime(text, sizeof text, "%H:%M:%S", &parts);
  return text;
}

// A live line that wraps could no longer be redrawn with \r.
std::string fitted(const std::string& text) {
  struct winsize size {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < 2) return text;
  const size_t room = size.ws_col - 1u;
  return text.size() <= room ? text : text.substr(0, room);
}

}  // namespace

void Console::status(const std::string& text) {
  if (text == current_) return;
  current_ = text;
  if (live_) {
    drawLive();
  } else {
    writeOut(clockText() + " " + text + "\n");
  }
}

void Console::message(const std::string& text) {
  clearLive();
  writeOut(text + "\n");
  drawLive();
}

void Console::error(const std::string& text) {
  clearLive();
  writeAll(STDERR_FILENO, text + "\n");
  drawLive();
}

void Console::endLive() {
  if (lineShown_) writeOut("\n");
  lineShown_ = false;
  live_ = false;
}

void Console::clearLive() {
  if (lineShown_) writeOut("\r\033[K");
  lineShown_ = false;
}

void Console::drawLive() {
  if (!live_ || current_.empty()) return;
  writeOut("\r\033[K" + fitted(current_));
  lineShown_ = true;
}

void Console::writeOut(const std::string& text) {
  writeAll(STDOUT_FILENO, text);
}

}  // namespace mrv::host

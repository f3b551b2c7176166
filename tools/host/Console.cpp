/*
 * Keeps the latest status text and either redraws it in place or prints it as a time-stamped line.
 * Messages and errors erase the live line, write their own, and draw it again below.
 */
#include "Console.h"

#include "Terminal.h"

namespace mrv::host {

namespace {

// A live line that wraps could no longer be redrawn with \r.
std::string fitted(const std::string& text) {
  const size_t columns = outputColumns();
  if (columns < 2) return text;
  // The last column stays free, so an 80-column terminal shows at most 79 bytes.
  const size_t room = columns - 1u;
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
  writeAll(Stream::Error, text + "\n");
  drawLive();
}

void Console::endLive() {
  if (lineShown_) writeOut("\n");
  // From here on a status is printed as a plain line, and messages no longer redraw one.
  lineShown_ = false;
  live_ = false;
}

void Console::redraw() {
  // The old line is no longer at the cursor, so it is forgotten rather than erased.
  lineShown_ = false;
  drawLive();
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
  writeAll(Stream::Out, text);
}

}  // namespace mrv::host

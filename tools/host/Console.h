// Where the host writes. On a terminal the status is one live line, redrawn in place with \r;
// elsewhere it is a plain, time-stamped line each time the status text changes. Messages get
// lines of their own and never tear the live line.
// Single-threaded: only the main loop writes.
#pragma once

#include <string>

namespace mrv::host {

class Console {
 public:
  // live: redraw the status in place (stdout is a terminal).
  explicit Console(bool live) : live_(live) {}

  bool live() const { return live_; }
  void status(const std::string& text);
  // To stdout.
  void message(const std::string& text);
  // To stderr.
  void error(const std::string& text);
  // Leaves the live line as it is and moves below it, before the last lines of a run.
  void endLive();
  // Draws the live line again where the cursor is (after the host was stopped and continued).
  void redraw();

 private:
  void clearLive();
  void drawLive();
  void writeOut(const std::string& text);

  bool live_;
  bool lineShown_ = false;
  std::string current_;
};

}  // namespace mrv::host

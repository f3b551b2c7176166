// The server's log: one JSON object a line, to a file or to stdout. Lines are buffered in
// memory and written when the buffer grows past 64 KiB, by a flusher thread every 200 ms, on
// flush() and on destruction, so a request never waits for the disk.
//
// A log that cannot be written is reported on stderr once (and once more after it could be
// written again); its lines are dropped meanwhile. requestReopen() makes every open log file
// reopen its path at its next flush (after a rotation, on SIGHUP); stdout is kept.
//
// Thread-safe: write() and flush() may be called from any thread; lines keep the order of the
// write() calls. Locks: buffer lock, then file lock, never the other way round.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace mrv::server {

class JsonLog {
 public:
  // "-" is stdout. Null with `error` when the file cannot be opened for appending.
  static std::unique_ptr<JsonLog> open(const std::string& path, std::string& error);
  ~JsonLog();
  JsonLog(const JsonLog&) = delete;
  JsonLog& operator=(const JsonLog&) = delete;

  // `line` is one JSON object without the newline.
  void write(std::string_view line);
  void flush();

  // Async-signal-safe: only an atomic increment.
  static void requestReopen();
  // Called (on the writing thread, once) when stdout, as the log, has been closed by its reader.
  // Set before any log is opened.
  static void onStdoutClosed(std::function<void()> handler);

 private:
  JsonLog(FILE* file, std::string path);
  void flushLocked(std::unique_lock<std::mutex>& bufferLock);
  void reopenIfAsked();
  void writeChunk(const std::string& chunk);
  void runFlusher();

  FILE* file_;
  const std::string path_;  // empty: stdout
  std::mutex bufferMutex_;
  std::condition_variable stopSignal_;
  std::string buffer_;
  bool stopping_ = false;
  std::mutex fileMutex_;
  unsigned reopenSeen_;  // under fileMutex_, as everything below
  bool failing_ = false;
  bool closedReported_ = false;
  std::thread flusher_;
};

}  // namespace mrv::server

// The server's log: one JSON object a line, to a file or to stdout. Lines are buffered in
// memory and written when the buffer grows past 64 KiB, by a flusher thread every 200 ms, on
// flush() and on destruction, so a request never waits for the disk.
//
// Thread-safe: write() and flush() may be called from any thread; lines keep the order of the
// write() calls. Locks: buffer lock, then file lock, never the other way round.
#pragma once

#include <condition_variable>
#include <cstdio>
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

 private:
  JsonLog(FILE* file, bool owned);
  void flushLocked(std::unique_lock<std::mutex>& bufferLock);
  void runFlusher();

  FILE* file_;
  bool owned_;
  std::mutex bufferMutex_;
  std::condition_variable stopSignal_;
  std::string buffer_;
  bool stopping_ = false;
  std::mutex fileMutex_;
  std::thread flusher_;
};

}  // namespace mrv::server

/*
 * Lines gather in a buffer under one lock and go out in chunks under another, on whichever thread
 * finds a flush due. Every flush runs through flushLocked, which swaps the buffer out, writes it
 * and then looks for a reopen request. Those requests are a process-wide counter.
 */
#include "server/JsonLog.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>

namespace mrv::server {
namespace {
constexpr size_t kFlushAt = 64 * 1024;
constexpr std::chrono::milliseconds kFlushEvery{200};

// A counter, not a flag: each log compares it with the count it last acted on, so no log can use
// up a request meant for the others too.
std::atomic<unsigned> reopenRequests{0};
std::function<void()> stdoutClosedHandler;

void complain(const std::string& text) {
  std::cerr << "strupdate-server: " << text << std::endl;
}
}  // namespace

std::unique_ptr<JsonLog> JsonLog::open(const std::string& path, std::string& error) {
  if (path == "-") return std::unique_ptr<JsonLog>(new JsonLog(stdout, ""));
  // "a" puts each write at the end of the file; "e" closes the descriptor in programs started by
  // exec.
  FILE* file = std::fopen(path.c_str(), "ae");
  if (file == nullptr) {
    error = "cannot open the log " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<JsonLog>(new JsonLog(file, path));
}

void JsonLog::requestReopen() {
  reopenRequests.fetch_add(1);
}

void JsonLog::onStdoutClosed(std::function<void()> handler) {
  stdoutClosedHandler = std::move(handler);
}

JsonLog::JsonLog(FILE* file, std::string path)
    : file_(file), path_(std::move(path)), reopenSeen_(reopenRequests.load()) {
  // Started last, when every member the thread uses is initialised.
  flusher_ = std::thread([this] { runFlusher(); });
}

JsonLog::~JsonLog() {
  {
    std::lock_guard<std::mutex> lock(bufferMutex_);
    stopping_ = true;
  }
  stopSignal_.notify_all();
  flusher_.join();
  // Takes the lines written since the flusher's last round; the file may be closed only after
  // this.
  flush();
  if (!path_.empty()) std::fclose(file_);
}

void JsonLog::write(std::string_view line) {
  std::unique_lock<std::mutex> lock(bufferMutex_);
  buffer_.append(line);
  buffer_ += '\n';
  if (buffer_.size() >= kFlushAt) flushLocked(lock);
}

void JsonLog::flush() {
  std::unique_lock<std::mutex> lock(bufferMutex_);
  flushLocked(lock);
}

// Takes the file lock before it lets the buffer go, so chunks reach the file in order.
void JsonLog::flushLocked(std::unique_lock<std::mutex>& bufferLock) {
  std::unique_lock<std::mutex> fileLock(fileMutex_);
  std::string chunk;
  chunk.swap(buffer_);
  bufferLock.unlock();
  // Lines taken before a reopen request belong to the file already open.
  writeChunk(chunk);
  reopenIfAsked();
  fileLock.unlock();
  bufferLock.lock();
}

// The old file stays in use when the path cannot be opened again.
void JsonLog::reopenIfAsked() {
  const unsigned requests = reopenRequests.load();
  if (requests == reopenSeen_) return;
  // Several requests between two flushes cost one reopen: with 3 seen and 5 counted, 5 is stored.
  reopenSeen_ = requests;
  if (path_.empty()) return;
  FILE* reopened = std::fopen(path_.c_str(), "ae");
  if (reopened == nullptr) {
    complain("cannot reopen the log " + path_ + ": " + std::strerror(errno) +
             "; writing on to the file already open");
    return;
  }
  std::fclose(file_);
  file_ = reopened;
}

void JsonLog::writeChunk(const std::string& chunk) {
  // Cleared first so that a failure that sets no errno is not reported with an older cause, and
  // saved below before other calls can change it.
  errno = 0;
  const bool written =
      (chunk.empty() || std::fwrite(chunk.data(), 1, chunk.size(), file_) == chunk.size()) &&
      std::fflush(file_) == 0;
  const int fault = errno;
  if (written) {
    if (failing_)
      complain("the log " + (path_.empty() ? "on stdout" : path_) + " is written again");
    failing_ = false;
    return;
  }
  std::clearerr(file_);
  if (!failing_) {
    complain("cannot write the log " + (path_.empty() ? "on stdout" : path_) + ": " +
             std::strerror(fault) + "; its lines are dropped");
  }
  failing_ = true;
  if (path_.empty() && fault == EPIPE && !closedReported_ && stdoutClosedHandler) {
    closedReported_ = true;
    stdoutClosedHandler();
  }
}

void JsonLog::runFlusher() {
  std::unique_lock<std::mutex> lock(bufferMutex_);
  while (!stopping_) {
    // Needs no predicate: a spurious wake-up only flushes early, and the loop tests stopping_
    // under the lock.
    stopSignal_.wait_for(lock, kFlushEvery);
    if (!buffer_.empty()) flushLocked(lock);
  }
}

}  // namespace mrv::server

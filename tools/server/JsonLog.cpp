#include "server/JsonLog.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace mrv::server {
namespace {
constexpr size_t kFlushAt = 64 * 1024;
constexpr std::chrono::milliseconds kFlushEvery{200};
}  // namespace

std::unique_ptr<JsonLog> JsonLog::open(const std::string& path, std::string& error) {
  if (path == "-") return std::unique_ptr<JsonLog>(new JsonLog(stdout, false));
  FILE* file = std::fopen(path.c_str(), "ae");
  if (file == nullptr) {
    error = "cannot open the log " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<JsonLog>(new JsonLog(file, true));
}

JsonLog::JsonLog(FILE* file, bool owned) : file_(file), owned_(owned) {
  flusher_ = std::thread([this] { runFlusher(); });
}

JsonLog::~JsonLog() {
  {
    std::lock_guard<std::mutex> lock(bufferMutex_);
    stopping_ = true;
  }
  stopSignal_.notify_all();
  flusher_.join();
  flush();
  if (owned_) std::fclose(file_);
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
  if (!chunk.empty()) std::fwrite(chunk.data(), 1, chunk.size(), file_);
  std::fflush(file_);
  fileLock.unlock();
  bufferLock.lock();
}

void JsonLog::runFlusher() {
  std::unique_lock<std::mutex> lock(bufferMutex_);
  while (!stopping_) {
    stopSignal_.wait_for(lock, kFlushEvery);
    if (!buffer_.empty()) flushLocked(lock);
  }
}

}  // namespace mrv::server

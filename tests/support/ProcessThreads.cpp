#include "support/ProcessThreads.h"

#include <fstream>
#include <string>
#include <thread>

namespace mrv::test {

size_t processThreadCount() {
  std::ifstream status("/proc/self/status");
  const std::string key = "Threads:";
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, key.size(), key) == 0) return std::stoul(line.substr(key.size()));
  }
  return 0;
}

size_t settledThreadCount() {
  std::thread([] {}).join();
  return processThreadCount();
}

bool waitForThreadCount(size_t count, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (processThreadCount() > count) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace mrv::test

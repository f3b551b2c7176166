/*
 * Counts the threads of this process by asking the system, and builds on that count a baseline and
 * a polling wait. A test can take the baseline first and later wait until the count has fallen
 * back to it.
 */
#include "support/ProcessThreads.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#endif

#include <fstream>
#include <string>
#include <thread>

namespace mrv::test {

#if defined(_WIN32)
size_t processThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD process = GetCurrentProcessId();
  size_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  // The snapshot holds the threads of the whole system, so each entry is matched against this
  // process's id.
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == process) ++count;
  }
  CloseHandle(snapshot);
  return count;
}
#else
size_t processThreadCount() {
  std::ifstream status("/proc/self/status");
  const std::string key = "Threads:";
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, key.size(), key) == 0) return std::stoul(line.substr(key.size()));
  }
  return 0;
}
#endif

size_t settledThreadCount() {
  std::thread([] {}).join();
  return processThreadCount();
}

bool waitForThreadCount(size_t count, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The count is checked before the clock, so even a limit of 0 gets one look.
  while (processThreadCount() > count) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace mrv::test

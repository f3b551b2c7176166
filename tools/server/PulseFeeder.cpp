/*
 * Turns each supply into calls of UpdateService::publish, first on the caller's thread in start()
 * and then, if timed or polled work remains, on the feeder thread. start() fills the lists of
 * timed supplies and folders before it creates that thread, which alone uses them afterwards; the
 * mutex therefore guards only stopping_. The thread sleeps until the earlier of the next timed
 * pulse and the next folder poll, or until stop() wakes it.
 */
#include "server/PulseFeeder.h"

#include <algorithm>
#include <filesystem>
#include <random>

#include "protocol/ByteSource.h"

namespace mrv::server {
namespace {

namespace fs = std::filesystem;

bool listFiles(const std::string& path, std::vector<std::string>& names, std::string& error) {
  std::error_code fault;
  for (fs::directory_iterator it(path, fault), end; !fault && it != end; it.increment(fault)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name.front() != '.' && it->is_regular_file()) names.push_back(name);
  }
  if (fault) {
    error = "cannot list the pulse folder " + path + ": " + fault.message();
    return false;
  }
  // Directory order is unspecified; sorting fixes the publishing order. Names compare as text, so
  // "p10" comes before "p2".
  std::sort(names.begin(), names.end());
  return true;
}

}  // namespace

PulseFeeder::PulseFeeder(UpdateService& service, std::vector<PulseSupply> supplies,
                         Millis folderPoll, JsonLog* log)
    : service_(service), supplies_(std::move(supplies)), folderPoll_(folderPoll), log_(log) {}

PulseFeeder::~PulseFeeder() {
  stop();
}

std::string PulseFeeder::generated(size_t n, size_t size) {
  std::string pulse = "generated pulse " + std::to_string(n) + "\n";
  // Seeded with n, and mt19937's sequence is fixed by the standard, so the same n and size give
  // the same bytes on every run.
  std::mt19937 filler(static_cast<uint32_t>(n));
  while (pulse.size() < size) pulse += static_cast<char>(filler());
  // Matters when the readable line is longer than `size`: generated(1, 10) keeps only "generated
  // ".
  pulse.resize(size);
  return pulse;
}

bool PulseFeeder::start(std::string& error) {
  for (const PulseSupply& each : supplies_) {
    if (!supply(each, error)) return false;
  }
  const bool polling = folderPoll_.count() > 0 && !folders_.empty();
  if (polling || !timed_.empty()) thread_ = std::thread([this] { run(); });
  return true;
}

void PulseFeeder::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Waits for a round of publishing in progress. The joinable test allows a second stop(), or one
  // without a thread.
  if (thread_.joinable()) thread_.join();
}

bool PulseFeeder::publish(std::string bytes, const std::string& origin, std::string& error) {
  PublishedPulse published;
  return service_.publish(std::move(bytes), origin, std::nullopt, published, error);
}

bool PulseFeeder::supply(const PulseSupply& supply, std::string& error) {
  switch (supply.kind) {
    case PulseSupply::Kind::kBytes:
      return publish(supply.bytes, supply.origin, error);
    case PulseSupply::Kind::kFolder:
      folders_.push_back(Folder{supply.folder, supply.origin, {}});
      return scan(folders_.back(), error);
    case PulseSupply::Kind::kGenerate:
      if (supply.every.count() > 0) {
        // The first timed pulse is due one interval after start, not at once.
        timed_.push_back(Timed{supply, 0, Clock::now() + supply.every});
        return true;
      }
      for (size_t i = 0; i < supply.count; ++i) {
        // One count serves all supplies, so no two generated pulses share a number; the first is
        // 1.
        if (!publish(generated(++generatedCount_, supply.size), supply.origin, error)) {
          return false;
        }
      }
      return true;
  }
  return true;
}

bool PulseFeeder::scan(Folder& folder, std::string& error) {
  std::vector<std::string> names;
  if (!listFiles(folder.path, names, error)) return false;
  for (const std::string& name : names) {
    // Remembers names, not contents: a file rewritten under a name already seen is not published
    // again.
    if (!folder.seen.insert(name).second) continue;
    std::string bytes;
    const std::string path = folder.path + "/" + name;
    if (!protocol::ByteSource::readFile(path, bytes, error)) return false;
    if (!publish(std::move(bytes), "file:" + path, error)) return false;
  }
  return true;
}

void PulseFeeder::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  Clock::time_point nextPoll = Clock::now() + folderPoll_;
  while (!stopping_) {
    const Clock::time_point poll = folderPoll_.count() > 0 ? nextPoll : Clock::time_point::max();
    const Clock::time_point until = std::min(nextWake(), poll);
    const auto stopped = [this] { return stopping_; };
    // max() stands for nothing left to do, so only stop() ends this wait.
    if (until == Clock::time_point::max()) {
      wake_.wait(lock, stopped);
    } else {
      wake_.wait_until(lock, until, stopped);
    }
    if (stopping_) break;
    // Publishing and reading files run unlocked, so that stop() can set its flag meanwhile.
    lock.unlock();
    publishDue(Clock::now());
    if (Clock::now() >= poll) {
      for (Folder& folder : folders_) {
        std::string error;
        if (scan(folder, error)) continue;
        JsonLine line = ExchangeLog::event("feed_error");
        log_.write(line.text("error", error));
      }
      // Counted from the end of the scan, so a slow scan is still followed by a full pause.
      nextPoll = Clock::now() + folderPoll_;
    }
    lock.lock();
  }
}

void PulseFeeder::publishDue(Clock::time_point now) {
  for (Timed& timed : timed_) {
    // Catches up after a late wake-up, and `next` advances by whole intervals so the schedule does
    // not drift. With every = 100 ms and next = 100, a call at 350 publishes three pulses and
    // leaves next at 400.
    while (timed.published < timed.supply.count && timed.next <= now) {
      std::string error;
      publish(generated(++generatedCount_, timed.supply.size), timed.supply.origin, error);
      ++timed.published;
      timed.next += timed.supply.every;
    }
  }
}

PulseFeeder::Clock::time_point PulseFeeder::nextWake() const {
  Clock::time_point next = Clock::time_point::max();
  for (const Timed& timed : timed_) {
    // Supplies that have reached their count are left out; their past `next` would otherwise keep
    // the thread spinning.
    if (timed.published < timed.supply.count) next = std::min(next, timed.next);
  }
  return next;
}

}  // namespace mrv::server

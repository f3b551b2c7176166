/*
 * Times how fast a client that is backing off gets a new request to the server once told to
 * connect. Each sample goes through the same steps for library and peer: wait until a request is
 * held, fail it, let the back-off begin, note the request count, then wake the client and wait for
 * the count to rise. Start times come from this process's monotonic clock and arrival times from
 * the server's control connection. BackingOffWorker stands in for the library's worker and shares
 * its counter and flags with the measuring thread under one mutex.
 */
#include "ConnectProbe.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "BaselineExchangeProbe.h"
#include "CurlLongPoll.h"
#include "ProbeSteps.h"
#include "ProcessUsage.h"

namespace mrv::bench {
namespace {

// After the callback said 0: the worker has gone into its back-off wait.
constexpr auto kSettle = std::chrono::milliseconds(100);
// With kConnectCalls this bounds one library sample to about five seconds of waiting for a
// request.
constexpr auto kConnectWait = std::chrono::milliseconds(1000);
constexpr int kConnectCalls = 5;

// The peer's worker: long-polls, and after each answer waits to be woken before the next.
class BackingOffWorker {
 public:
  // Only a reference to the request is kept, so it must outlive the worker.
  BackingOffWorker(int port, const RecordedRequest& request) : port_(port), request_(request) {}

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
      // Unlocked during the long-poll, so that wake() and end() do not block while the server
      // holds the request.
      lock.unlock();
      CurlLongPoll(port_, request_).run();
      lock.lock();
      ++backOffs_;
      changed_.notify_all();
      // The flags are tested before sleeping, so a wake() that comes just ahead of the wait is not
      // lost.
      changed_.wait(lock, [&] { return woken_ || ending_; });
      // Used up here, so one wake() lets through one poll.
      woken_ = false;
    }
  }
  // Until the worker has begun back-off number `count`.
  bool awaitBackOff(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Compares with >=, so a back-off that began before this call counts too.
    return changed_.wait_for(lock, ProbeSteps::kEventWait, [&] { return backOffs_ >= count; });
  }
  void wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    changed_.notify_all();
  }
  void end() {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    changed_.notify_all();
  }

 private:
  const int port_;
  const RecordedRequest& request_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int backOffs_ = 0;
  bool woken_ = false;
  bool ending_ = false;
};

int64_t requestsSoFar(ServerControl& control) {
  ServerStatus status;
  return control.status(status) ? status.requests : -1;
}

}  // namespace

bool ConnectProbe::backOff(ServerControl& control, std::string& error) {
  // The count is taken before the failure is sent; a callback that comes at once is then still
  // seen as new.
  const size_t told = LibrarySession::disconnected().size();
  FanOut failed;
  int64_t toldAt = 0;
  // Exactly one request must have been failed; any other number means the server was not holding
  // just the library's poll.
  if (!control.fail(failed) || failed.count != 1 ||
      !LibrarySession::disconnected().wait(told, ProbeSteps::kEventWait, toldAt)) {
    error = "the library did not back off after an HTTP 503";
    return false;
  }
  std::this_thread::sleep_for(kSettle);
  return true;
}

bool ConnectProbe::connectOnce(LibrarySession& session, ServerControl& control, double& time,
                               int& repeats, std::string& error) {
  // Read once for all calls, so a request prompted by any of them ends the loop.
  const int64_t before = requestsSoFar(control);
  for (int call = 0; call < kConnectCalls; ++call) {
    const int64_t start = ProcessUsage::monotonicNs();
    session.connect();
    int64_t arrived = 0;
    if (control.awaitRequest(before + 1, kConnectWait, arrived)) {
      time = ProbeSteps::milliseconds(start, arrived);
      // call is the number of calls that went unanswered: when the third one works, it is 2. The
      // time covers only the call that worked, not the waits before it.
      repeats += call;
      return true;
    }
  }
  error = "no request reached the server after mrvStrConnect";
  return false;
}

bool ConnectProbe::run(const ProbeSettings& settings, ProbeValues& values, std::string& error) {
  LibrarySession session(settings);
  ServerControl control;
  if (!control.open(settings.controlPort, error) ||
      !ProbeSteps::openAndStart(session, settings.port, error)) {
    return false;
  }
  std::vector<double> times;
  int repeats = 0;
  for (int index = 0; index < settings.samples; ++index) {
    double time = 0;
    // The order matters: the request must be held before it can be failed, and the library must be
    // backing off before connect() is timed.
    if (!ProbeSteps::awaitHeldAndSettle(control, error) || !backOff(control, error) ||
        !connectOnce(session, control, time, repeats, error)) {
      return false;
    }
    times.push_back(time);
  }
  ProbeSteps::reportTimes("connect", times, values);
  values.set("connect_repeated", repeats);
  return ProbeSteps::finish(session, error);
}

bool ConnectProbe::runPeer(const ProbeSettings& settings, ProbeValues& values, std::string& error) {
  RecordedRequest request;
  ServerControl control;
  if (!BaselineExchangeProbe::readRequest(settings.requestFile, request, error) ||
      !control.open(settings.controlPort, error)) {
    return false;
  }
  LibrarySession::clearProxyVariables();
  BackingOffWorker worker(settings.port, request);
  std::thread thread([&] { worker.run(); });
  std::vector<double> times;
  for (int index = 0; index < settings.samples && error.empty(); ++index) {
    FanOut failed;
    // Back-offs are counted from 1 and each sample causes one, so sample 0 waits for back-off 1.
    if (!ProbeSteps::awaitHeldAndSettle(control, error) || !control.fail(failed) ||
        !worker.awaitBackOff(index + 1)) {
      if (error.empty()) error = "the peer did not back off";
      // Leaves the loop instead of returning, because the thread must be joined first: destroying
      // a joinable std::thread ends the program.
      break;
    }
    std::this_thread::sleep_for(kSettle);
    // Read while the worker is still waiting, so the next request counted is the one wake() sets
    // off.
    const int64_t before = requestsSoFar(control);
    const int64_t start = ProcessUsage::monotonicNs();
    worker.wake();
    int64_t arrived = 0;
    if (!control.awaitRequest(before + 1, ProbeSteps::kEventWait, arrived)) {
      error = "the peer's request did not arrive";
      break;
    }
    times.push_back(ProbeSteps::milliseconds(start, arrived));
  }
  worker.end();
  // Both steps are needed before the join: end() gets the worker out of its back-off wait, and
  // failing the held request gets it out of a poll. The result of fail() is not checked, since
  // nothing may be held at this point.
  FanOut released;
  control.fail(released);
  thread.join();
  if (!error.empty()) return false;
  ProbeSteps::reportTimes("connect", times, values);
  return true;
}

}  // namespace mrv::bench

// Taps the scan engine the library talks to: EngineTap.cpp defines four of the engine-loader
// functions (host/mrvEngLdr.h). The bench executable exports them, so the library, loaded with
// dlopen, binds to them; each records when it was called and forwards to the real stand-in
// (libmrvEngLdr.so, opened by path before the library).
//   avstrupTransformRequest  a request is being built          -> requests()
//   avstrupTransformCommand  a response was parsed (exchange)  -> exchanges()
//   avscanInsertNewPulse     a pulse reaches the engine        -> pulsesEntered(), pulsesStored()
//   avldrCloseModule         the worker gave its module back   -> closes()
// Thread-safe.
#pragma once

#include <mutex>
#include <string>

#include "EventTimes.h"
#include "ExchangeMarks.h"
#include "SyncCounters.h"

namespace mrv::bench {

struct EngineFunctions;

class EngineTap {
 public:
  static EngineTap& instance();

  // Opens the real engine at `path` and finds its functions; false with `error`.
  bool bind(const std::string& path, std::string& error);
  const EngineFunctions& real() const { return *real_; }

  ExchangeMarks& exchanges() { return exchanges_; }
  EventTimes& requests() { return requests_; }
  EventTimes& pulsesEntered() { return pulsesEntered_; }
  EventTimes& pulsesStored() { return pulsesStored_; }
  EventTimes& closes() { return closes_; }

  // The pulses stored so far and the process's sync and rename counts as the last of them was
  // stored. Counts per pulse taken between two marks cover whole pulses: a pulse in flight at a
  // time-based sample would add its sync to one window and its store to the next.
  struct StoredMark {
    size_t pulses = 0;
    SyncCounts calls;
  };
  StoredMark lastStored() const;
  void markStored();

 private:
  EngineTap();

  mutable std::mutex markMutex_;
  StoredMark mark_;

  const EngineFunctions* real_;
  ExchangeMarks exchanges_;
  EventTimes requests_;
  EventTimes pulsesEntered_;
  EventTimes pulsesStored_;
  EventTimes closes_;
};

}  // namespace mrv::bench

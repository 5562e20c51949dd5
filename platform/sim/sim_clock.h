// The virtual PC's clock. It runs at a chosen multiple of real time, or stands
// still and moves only when stepped; every sleep and wait of the machine goes
// through it, so long waits can cost little real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kvr::platform::sim {

class SimClock {
 public:
  SimClock();

  // Machine time in milliseconds since the machine started.
  uint64_t NowMilliseconds() const;

  // From now on machine time runs `factor` times as fast as real time (1: real speed).
  void RunAt(double factor);
  // Machine time stands still until Advance moves it.
  void Stop();
  void Advance(uint64_t milliseconds);
  double Factor() const;

  // Returns once machine time has moved on by `milliseconds`.
  void SleepFor(uint64_t milliseconds);
  // Sleeps at most until machine time `deadline`, or until Notify; for waits
  // that also watch something else.
  void SleepUntilOrNotified(uint64_t deadline);
  void Notify();
  // Threads waiting in SleepFor or SleepUntilOrNotified now (stepping tests wait for them).
  int Sleepers() const;

  // Runs before every step or change of speed, so that whoever watches the
  // clock sees what happened at the old time first.
  void SetBeforeMove(std::function<void()> hook);

 private:
  using RealClock = std::chrono::steady_clock;
  uint64_t NowLocked() const;
  void WaitTowards(std::unique_lock<std::mutex>& lock, uint64_t deadline, uint64_t now);
  void RebaseLocked();

  mutable std::mutex mutex_;
  std::condition_variable moved_;
  double factor_ = 1.0;
  double baseMachine_ = 0;  // machine ms at realBase_
  RealClock::time_point realBase_;
  uint64_t notifications_ = 0;
  int sleepers_ = 0;
  std::function<void()> beforeMove_;
};

}  // namespace kvr::platform::sim

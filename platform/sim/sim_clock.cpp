/*
 * Machine time is computed, not stored: a base machine time taken at a real instant, plus the real
 * time since, scaled by factor_. Each step or speed change runs the beforeMove_ hook outside the
 * lock, then rebases under the lock and wakes sleepers through moved_; sleepers wait on that
 * condition variable for the real time still left before their deadline.
 */
#include "sim_clock.h"

#include <algorithm>

namespace kvr::platform::sim {

SimClock::SimClock() : realBase_(RealClock::now()) {}

uint64_t SimClock::NowLocked() const {
  const double realMs = std::chrono::duration<double, std::milli>(RealClock::now() - realBase_).count();
  // E.g. base 1000 ms, then 250 real ms at factor 4, gives 1000 + 250 × 4 = 2000.
  return static_cast<uint64_t>(baseMachine_ + realMs * factor_);
}

// Folds the time run so far into the base, so a new factor applies only from now and machine time
// does not jump.
void SimClock::RebaseLocked() {
  baseMachine_ = static_cast<double>(NowLocked());
  realBase_ = RealClock::now();
}

uint64_t SimClock::NowMilliseconds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return NowLocked();
}

void SimClock::SetBeforeMove(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  beforeMove_ = std::move(hook);
}

void SimClock::RunAt(double factor) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The hook is copied and called without the lock, so it may read the clock itself without
    // deadlocking.
    hook = beforeMove_;
  }
  if (hook) hook();
  std::lock_guard<std::mutex> lock(mutex_);
  RebaseLocked();
  // Negative factors are clamped to 0, a stopped clock.
  factor_ = std::max(0.0, factor);
  moved_.notify_all();
}

void SimClock::Stop() { RunAt(0); }

double SimClock::Factor() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return factor_;
}

void SimClock::Advance(uint64_t milliseconds) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hook = beforeMove_;
  }
  if (hook) hook();
  std::lock_guard<std::mutex> lock(mutex_);
  RebaseLocked();
  // The step is added on top of the rebased time, so it also works while the clock is running.
  baseMachine_ += static_cast<double>(milliseconds);
  moved_.notify_all();
}

// One wait of the real time left until the machine's deadline, taken from the
// same reading of the clock that found the deadline still ahead: read again,
// the clock may have passed it, and the unsigned difference would wrap to a
// wait of millions of years.
void SimClock::WaitTowards(std::unique_lock<std::mutex>& lock, uint64_t deadline, uint64_t now) {
  // A stopped clock has no real time to wait for; only a move or Notify ends this wait.
  if (factor_ <= 0) {
    moved_.wait(lock);
    return;
  }
  const double realMs = static_cast<double>(deadline - now) / factor_;
  // E.g. 100 machine ms left at factor 4 waits 25 real ms; the 0.01 ms floor keeps every wait
  // positive.
  moved_.wait_for(lock, std::chrono::duration<double, std::milli>(std::max(realMs, 0.01)));
}

void SimClock::SleepFor(uint64_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t deadline = NowLocked() + milliseconds;
  ++sleepers_;
  for (uint64_t now = NowLocked(); now < deadline; now = NowLocked()) WaitTowards(lock, deadline, now);
  --sleepers_;
}

void SimClock::SleepUntilOrNotified(uint64_t deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Notify bumps notifications_, so any change from this snapshot ends the loop before the
  // deadline.
  const uint64_t seen = notifications_;
  ++sleepers_;
  for (uint64_t now = NowLocked(); now < deadline && notifications_ == seen; now = NowLocked())
    WaitTowards(lock, deadline, now);
  --sleepers_;
}

int SimClock::Sleepers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleepers_;
}

void SimClock::Notify() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++notifications_;
  moved_.notify_all();
}

}  // namespace kvr::platform::sim

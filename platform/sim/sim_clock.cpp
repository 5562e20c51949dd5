#include "sim_clock.h"

#include <algorithm>

namespace kvr::platform::sim {

SimClock::SimClock() : realBase_(RealClock::now()) {}

uint64_t SimClock::NowLocked() const {
  const double realMs = std::chrono::duration<double, std::milli>(RealClock::now() - realBase_).count();
  return static_cast<uint64_t>(baseMachine_ + realMs * factor_);
}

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
    hook = beforeMove_;
  }
  if (hook) hook();
  std::lock_guard<std::mutex> lock(mutex_);
  RebaseLocked();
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
  baseMachine_ += static_cast<double>(milliseconds);
  moved_.notify_all();
}

void SimClock::SleepFor(uint64_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t deadline = NowLocked() + milliseconds;
  ++sleepers_;
  while (NowLocked() < deadline) {
    if (factor_ <= 0) {
      moved_.wait(lock);
    } else {
      const double realMs = static_cast<double>(deadline - NowLocked()) / factor_;
      moved_.wait_for(lock, std::chrono::duration<double, std::milli>(std::max(realMs, 0.01)));
    }
  }
  --sleepers_;
}

void SimClock::SleepUntilOrNotified(uint64_t deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t seen = notifications_;
  ++sleepers_;
  while (NowLocked() < deadline && notifications_ == seen) {
    if (factor_ <= 0) {
      moved_.wait(lock);
    } else {
      const double realMs = static_cast<double>(deadline - NowLocked()) / factor_;
      moved_.wait_for(lock, std::chrono::duration<double, std::milli>(std::max(realMs, 0.01)));
    }
  }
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

// Time as the device sees it: the sensor delivers frames at its frame rate
// and the flash stays busy for a while after an erase. Tests put a manual
// clock in place so that nothing waits for real time.
#pragma once

#include <cstdint>

namespace kvr::emulator {

class DeviceClock {
 public:
  virtual ~DeviceClock() = default;
  virtual uint64_t NowMicroseconds() = 0;
  // Returns once NowMicroseconds() has reached `when`.
  virtual void WaitUntilMicroseconds(uint64_t when) = 0;
};

// Real (steady) time.
class SteadyClock : public DeviceClock {
 public:
  uint64_t NowMicroseconds() override;
  void WaitUntilMicroseconds(uint64_t when) override;
};

// Time that moves only when a test (or a wait) moves it.
class ManualClock : public DeviceClock {
 public:
  uint64_t NowMicroseconds() override { return now_; }
  void WaitUntilMicroseconds(uint64_t when) override {
    if (when > now_) now_ = when;
  }
  void Advance(uint64_t microseconds) { now_ += microseconds; }

 private:
  uint64_t now_ = 0;
};

}  // namespace kvr::emulator

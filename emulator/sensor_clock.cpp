/*
 * Real-time clock: steady_clock readings in microseconds, and a wait that sleeps out the gap to a
 * deadline.
 */
#include "emulator/sensor_clock.h"

#include <chrono>
#include <thread>

namespace kvr::emulator {

uint64_t SteadyClock::NowMicroseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void SteadyClock::WaitUntilMicroseconds(uint64_t when) {
  uint64_t now = NowMicroseconds();
  // A deadline at or before now returns at once; sleep_for may overrun but never returns early.
  if (when > now) std::this_thread::sleep_for(std::chrono::microseconds(when - now));
}

}  // namespace kvr::emulator

#include "system_port.h"

namespace kvr::platform {

bool SystemPort::WaitFor(const std::function<bool()>& ready, uint32_t timeoutMilliseconds, uint32_t pollMilliseconds) {
  const uint32_t start = TickCount();
  for (;;) {
    if (ready()) return true;
    // Unsigned difference survives the tick count's wrap after 49.7 days.
    const uint32_t elapsed = TickCount() - start;
    if (elapsed >= timeoutMilliseconds) return false;
    const uint32_t left = timeoutMilliseconds - elapsed;
    Sleep(pollMilliseconds < left ? pollMilliseconds : left);
  }
}

}  // namespace kvr::platform

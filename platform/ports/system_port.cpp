#include "system_port.h"

#include <random>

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

Guid SystemPort::CreateUuid() {
  // A random (version 4, RFC 4122 variant) identifier, as UuidCreate makes.
  std::random_device source;
  Guid guid;
  guid.data1 = source();
  guid.data2 = uint16_t(source());
  guid.data3 = uint16_t((source() & 0x0FFF) | 0x4000);
  for (auto& b : guid.data4) b = uint8_t(source());
  guid.data4[0] = uint8_t((guid.data4[0] & 0x3F) | 0x80);
  return guid;
}

}  // namespace kvr::platform

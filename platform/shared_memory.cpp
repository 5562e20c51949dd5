#include "shared_memory.h"

#include <atomic>
#include <cstdlib>

#include "sim/sim_shared_memory.h"
#if defined(_WIN32)
#include "win32/win32_shared_memory.h"
#endif

namespace kvr::platform {
namespace {

std::atomic<SharedMemoryPort*> testPort{nullptr};

// Chosen by the same rule as the platform: KVR_VIRTUAL_PC names the machine.
SharedMemoryPort& DefaultSharedMemory() {
  const char* home = std::getenv("KVR_VIRTUAL_PC");
#if defined(_WIN32)
  if (!home) {
    static win32::Win32SharedMemory real;
    return real;
  }
#endif
  static sim::SimSharedMemory machine(home ? home : "");
  return machine;
}

}  // namespace

SharedMemoryPort& SharedMemory() {
  if (SharedMemoryPort* chosen = testPort.load()) return *chosen;
  static SharedMemoryPort& chosen = DefaultSharedMemory();
  return chosen;
}

void UseSharedMemoryForTests(SharedMemoryPort* port) { testPort.store(port); }

}  // namespace kvr::platform

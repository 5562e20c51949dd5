#include "shared_memory.h"

#if KVR_WITH_VIRTUAL_PC
#include <atomic>
#include <cstdlib>

#include "sim/sim_shared_memory.h"
#endif
#if defined(_WIN32)
#include "win32/win32_shared_memory.h"
#endif

namespace kvr::platform {

#if KVR_WITH_VIRTUAL_PC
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

#elif defined(_WIN32)

// The delivered build: real Windows only, as the platform (platform.cpp).
SharedMemoryPort& SharedMemory() {
  static win32::Win32SharedMemory real;
  return real;
}

#else
#error "a build without the virtual PC needs real Windows"
#endif

}  // namespace kvr::platform

// Named objects shared by every process of the machine.
#pragma once

#include <cstdint>
#include <string>

#include "handle.h"

namespace kvr::platform {

struct NamedMutex {
  Handle handle = kNullHandle;  // kNullHandle on failure
  bool alreadyExisted = false;  // CreateMutex's ERROR_ALREADY_EXISTS
};

// WaitForSingleObject's results.
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitAbandoned = 0x80;
inline constexpr uint32_t kWaitTimeout = 0x102;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class SyncPort {
 public:
  virtual ~SyncPort() = default;

  virtual NamedMutex CreateNamedMutex(const std::string& name, bool initiallyOwned) = 0;
  // Waits through the machine's clock.
  virtual uint32_t WaitForMutex(Handle mutex, uint32_t timeoutMilliseconds) = 0;
  virtual bool ReleaseMutex(Handle mutex) = 0;
  virtual bool CloseMutex(Handle mutex) = 0;
};

}  // namespace kvr::platform

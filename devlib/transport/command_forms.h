// How one command block reaches the device: the transport chosen by the
// Windows version (SCSI pass-through on a device handle from Windows 2000 on,
// ASPI on 98 and Me, none on older systems), and the two command forms every
// export uses. Both answer true only when the device took the command with
// good status; a device that left fails the command.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ports/handle.h"

namespace kvr::tessel {

// The three leading arguments of every device export.
struct DeviceAddress {
  platform::Handle handle = platform::kNullHandle;
  uint8_t adapter = 0;
  uint8_t target = 0;
};

enum class Direction { None, In, Out };

// Sets the transport flags from the running Windows version.
void RunVersionTest();

// Loads WNASPI32 and binds its two functions (once); false when it is missing.
bool BindAspi();

// Data-in form: at most 512 bytes come back, and exactly 512 bytes are
// copied into `answer`, which must hold them. Uses the current time-out.
bool SendDataIn(const DeviceAddress& address, const std::vector<uint8_t>& cdb, uint16_t length, uint8_t* answer);

// Direct form: `length` bytes straight from or into `data`, 2 s time-out.
bool SendDirect(const DeviceAddress& address, const std::vector<uint8_t>& cdb, Direction direction, uint32_t length,
                uint8_t* data);

// Raises the time-out for the commands of one scope.
class LongTimeout {
 public:
  LongTimeout();
  ~LongTimeout();
  LongTimeout(const LongTimeout&) = delete;
  LongTimeout& operator=(const LongTimeout&) = delete;
};

}  // namespace kvr::tessel

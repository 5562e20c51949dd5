// What every operation needs: INQUIRY with its identity test, and raw sector
// transfers in the chunk sizes one command can carry.
#pragma once

#include <cstdint>

#include "devlib/transport/command_forms.h"

namespace kvr::tessel {

struct InquiryAnswer {
  uint8_t bytes[512] = {};
  bool OfTheSystem() const { return bytes[36] == 'j' && bytes[37] == '3' && bytes[38] == '3'; }
  int BridgeKind() const { return bytes[39] == '6' ? 6 : 5; }
  bool PublicUnit() const { return bytes[42] == 0; }
};

bool Inquire(const DeviceAddress& address, InquiryAnswer* answer);

inline constexpr uint32_t kReadChunkSectors = 120;
inline constexpr uint32_t kWriteChunkSectors = 30;

// Raw medium transfers: `count` sectors from `first`, in chunks; fewer
// sectors than a chunk go in one command straight from or to the caller's
// buffer. The first failed command ends the transfer.
bool ReadRaw(const DeviceAddress& address, uint32_t first, uint32_t count, uint8_t* buffer);
bool WriteRaw(const DeviceAddress& address, uint32_t first, uint32_t count, const uint8_t* data);

// The sector count a 32-bit address can reach from `first`.
bool RangeFits(uint32_t first, uint32_t count);

// The identity record (or its copy when the first read fails).
bool ReadIdentityRecord(const DeviceAddress& address, uint8_t* sector);

bool ReadCapacity(const DeviceAddress& address, uint32_t* capacity);

}  // namespace kvr::tessel

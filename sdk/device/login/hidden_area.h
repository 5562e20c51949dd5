// The hidden area: 512-byte blocks kept in raw vendor sectors that no volume
// shows. Each block takes two sectors so that the device's 384-byte
// user-mode sector writes can carry it: the first holds bytes 0-383, the
// second bytes 384-511, each followed by zeros.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvr::device {

inline constexpr uint32_t kHiddenAreaSectors = 81920;
inline constexpr uint32_t kHiddenBlockBytes = 512;
inline constexpr uint32_t kHiddenFirstPart = 384;
inline constexpr uint32_t kHiddenSecondPart = kHiddenBlockBytes - kHiddenFirstPart;
// Passes of read-back and rewrite a user-mode write makes before it gives up.
inline constexpr int kHiddenRewritePasses = 5;

// Results as the exports return them.
enum HiddenAreaResult : int { kHiddenOk = 1, kHiddenCommandFailed = -3, kHiddenOutOfRange = -6 };

// How the sectors travel. SCSI path: reads of up to 127 sectors, writes of
// whole sectors. User-mode path: reads of up to 6 sectors, and one sector
// written at a time with only its leading `length` bytes sent.
class HiddenSectorCarrier {
 public:
  virtual ~HiddenSectorCarrier() = default;
  virtual bool ScsiPath() const = 0;
  virtual bool Read(uint32_t lba, uint16_t sectors, uint8_t* buffer) = 0;
  virtual bool Write(uint32_t lba, uint16_t sectors, const uint8_t* data, size_t length) = 0;
  // Between two rewrite passes: gives a device that is still busy a moment.
  virtual void PauseBeforeRewrite() = 0;
};

// First sector of block `block`.
inline constexpr uint32_t HiddenBlockLba(uint32_t block) { return 2 * (block + 20); }

// The blocks lie inside the area (a negative block or count never does).
bool HiddenRangeValid(int64_t block, int64_t count);

// `buffer` receives count × 512 bytes.
int ReadHiddenBlocks(HiddenSectorCarrier& carrier, int64_t block, int64_t count, uint8_t* buffer);
int WriteHiddenBlocks(HiddenSectorCarrier& carrier, int64_t block, int64_t count, const uint8_t* buffer);

}  // namespace kvr::device

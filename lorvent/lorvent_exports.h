// Lorvent's two exports as the resizing tool links them, and the selectors
// that go with the two template names.
#pragma once

#include <cstdint>

#include "common/kvr_export.h"

namespace kvr::lorvent {
inline constexpr uint32_t kMbrSelector = 0x4D425231;  // "MBR1"
inline constexpr uint32_t kDbrSelector = 0x44425231;  // "DBR1"
inline constexpr const char* kMbrTableName = "KVRPartition_FAT32MBR";
inline constexpr const char* kDbrTableName = "KVRPartition_FAT32DBR";
}  // namespace kvr::lorvent

// Fills `table` (512 bytes) with the named template for a disk of
// `diskSectors`; 1, or 0 for an unknown name or selector (the buffer is then
// left as it was).
KVR_API(int32_t) GetTable(uint32_t selector, uint32_t diskSectors, uint8_t* table, const char* name);
// Copies bits firstSource..lastSource of `value` into bits firstTarget..lastTarget
// of *target, leaving its other bits alone.
KVR_API(void)
DWORD_TO_BIT(uint32_t value, uint8_t* target, int32_t firstSource, int32_t lastSource, int32_t firstTarget,
             int32_t lastTarget);

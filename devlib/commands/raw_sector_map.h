// Where things live on the raw medium behind the bridge, in 512-byte
// sectors as the vendor read and write commands address them.
#pragma once

#include <cstdint>

namespace kvr::tessel {

inline constexpr uint32_t kSectorBytes = 512;

inline constexpr uint32_t kHiddenAreaFirst = 40;
inline constexpr uint32_t kHiddenAreaLast = 86014;
inline constexpr uint32_t kIdentityRecordSector = 102144;
inline constexpr uint32_t kIdentityRecordCopySector = 102160;
inline constexpr uint32_t kSizeMarkerCopySector = 102383;
inline constexpr uint32_t kSizeMarkerSector = 102399;
inline constexpr uint32_t kFirstAreaStart = 102400;
inline constexpr uint32_t kFirstAreaSectors = 204800;
inline constexpr uint32_t kScratchSector = 307198;  // the speed test's write-and-read-back sector
inline constexpr uint32_t kPublicStart = kFirstAreaStart + kFirstAreaSectors;
// Recorded in the identity record beside the first area.
inline constexpr uint32_t kThirdLayoutValue = 102400;
inline constexpr int kLibraryProductKind = 3;

}  // namespace kvr::tessel

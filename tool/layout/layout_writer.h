// The layout writer: rewrites a device's two FAT32 disks for a new split,
// the first area's image and the records that describe the split. Results:
// 1 success; 0 the sensor test failed; a negative code names the step that
// failed (layout_writer.cpp lists them). Sizes and images are checked before
// anything is written; the size marker and the identity record come last.
#pragma once

#include <cstdint>
#include <string>

#include "tool/layout/partition_layout.h"

namespace kvr::tool {

namespace layout_result {
inline constexpr int kSuccess = 1;
inline constexpr int kSensorTest = 0;
inline constexpr int kSizeMarker = -1;
inline constexpr int kPublicTable = -2, kPublicBoot = -3, kPublicFat = -4, kPublicRoot = -5;
inline constexpr int kSecurityTable = -6, kSecurityBoot = -7, kSecurityFat = -8, kSecurityRoot = -9;
inline constexpr int kAppMbr = -10, kAppBoot = -11, kAppFats = -12, kAppRoot = -13, kAppData = -14;
inline constexpr int kIdentityRecord = -16;
inline constexpr int kCdromClear = -21, kCdromWrite = -22;
inline constexpr int kFirstAreaKindUnknown = -98;
inline constexpr int kNoProgramPathForApp = -99, kNoProgramPathForCdrom = -100;
inline constexpr int kAppOpen = -101, kAppRead = -102, kCdromOpen = -103, kCdromRead = -104;
// Refusals before anything is written.
inline constexpr int kSizeRefused = -105;      // a side below 40 MB, or more than the device holds
inline constexpr int kAppDoesNotFit = -106;    // AP.KVR's header disagrees with the file or the area
inline constexpr int kCdromDoesNotFit = -107;  // MyISO.iso is larger than the first area
}  // namespace layout_result

// Writes the layout for `publicSectors` on the device of `slot`. `programPath`
// locates "AP.KVR" and "MyISO.iso". Progress goes to layout.progress[slot].
int WriteLayout(PartitionLayout& layout, int slot, uint32_t publicSectors, const std::string& programPath);

}  // namespace kvr::tool

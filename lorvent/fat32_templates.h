// The disk templates the resizing tool asks for: a master boot record with one
// FAT32 partition, and that partition's FAT32 boot sector, laid out as the
// published FAT32 and MBR formats define them. Geometry as a careful
// formatter chooses it: the partition starts on a 1 MiB boundary, 32
// reserved sectors, two FATs, cluster size by volume size as the FAT32
// reference table gives it, FAT size by the reference formula.
#pragma once

#include <array>
#include <cstdint>

namespace kvr::lorvent {

struct Fat32Geometry {
  uint32_t partitionStart = 0;  // the boot sector's hidden-sector count
  uint32_t partitionSectors = 0;
  uint8_t sectorsPerCluster = 0;
  uint16_t reservedSectors = 0;
  uint32_t fatSectors = 0;
  uint32_t clusterCount = 0;
};

inline constexpr uint32_t kPartitionAlignment = 2048;
inline constexpr uint16_t kReservedSectors = 32;
inline constexpr uint8_t kFatCount = 2;
inline constexpr uint16_t kFsInfoSector = 1;
inline constexpr uint16_t kBackupBootSector = 6;
// The smallest cluster count that makes a volume FAT32 for every reader.
inline constexpr uint32_t kMinimumFat32Clusters = 65525;

// The layout for a disk of `diskSectors`; clusterCount 0 when no FAT32 volume fits.
Fat32Geometry GeometryFor(uint32_t diskSectors);

std::array<uint8_t, 512> MasterBootRecord(uint32_t diskSectors);
std::array<uint8_t, 512> Fat32BootSector(uint32_t diskSectors, uint32_t volumeSerial);

}  // namespace kvr::lorvent

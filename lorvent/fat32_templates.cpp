#include "fat32_templates.h"

#include <cstring>

namespace kvr::lorvent {
namespace {

void Put16(uint8_t* at, uint16_t value) {
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
}
void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

constexpr uint32_t kHeads = 255, kSectorsPerTrack = 63;

// Cylinder-head-sector form of a sector, or the "beyond CHS" marker FE FF FF.
void PutChs(uint8_t* at, uint32_t lba) {
  const uint32_t cylinder = lba / (kHeads * kSectorsPerTrack);
  if (cylinder > 1023) {
    at[0] = 0xFE, at[1] = 0xFF, at[2] = 0xFF;
    return;
  }
  const uint32_t head = (lba / kSectorsPerTrack) % kHeads, sector = lba % kSectorsPerTrack + 1;
  at[0] = uint8_t(head);
  at[1] = uint8_t(sector | ((cylinder >> 2) & 0xC0));
  at[2] = uint8_t(cylinder);
}

// Sectors per cluster for a FAT32 volume of this size (512-byte sectors).
uint8_t ClusterSectors(uint32_t volumeSectors) {
  if (volumeSectors <= 532480) return 1;     // up to 260 MB: 512-byte clusters
  if (volumeSectors <= 16777216) return 8;   // up to 8 GB: 4 KB
  if (volumeSectors <= 33554432) return 16;  // up to 16 GB: 8 KB
  if (volumeSectors <= 67108864) return 32;  // up to 32 GB: 16 KB
  return 64;                                 // beyond: 32 KB
}

}  // namespace

Fat32Geometry GeometryFor(uint32_t diskSectors) {
  Fat32Geometry g;
  if (diskSectors <= kPartitionAlignment) return g;
  g.partitionStart = kPartitionAlignment;
  g.partitionSectors = diskSectors - kPartitionAlignment;
  g.sectorsPerCluster = ClusterSectors(g.partitionSectors);
  g.reservedSectors = kReservedSectors;
  // The reference formula: it may give a FAT a few sectors larger than needed, never smaller.
  const uint64_t afterReserved = g.partitionSectors - g.reservedSectors;
  const uint64_t perFatSector = (256u * g.sectorsPerCluster + kFatCount) / 2;
  g.fatSectors = uint32_t((afterReserved + perFatSector - 1) / perFatSector);
  const uint64_t dataSectors = afterReserved - uint64_t{kFatCount} * g.fatSectors;
  const uint32_t clusters = uint32_t(dataSectors / g.sectorsPerCluster);
  g.clusterCount = clusters >= kMinimumFat32Clusters ? clusters : 0;
  return g;
}

std::array<uint8_t, 512> MasterBootRecord(uint32_t diskSectors) {
  std::array<uint8_t, 512> mbr{};
  const Fat32Geometry g = GeometryFor(diskSectors);
  if (g.clusterCount) {
    uint8_t* entry = &mbr[446];
    entry[0] = 0x00;  // not active: a data disk
    PutChs(entry + 1, g.partitionStart);
    entry[4] = 0x0C;  // FAT32 with LBA addressing
    PutChs(entry + 5, g.partitionStart + g.partitionSectors - 1);
    Put32(entry + 8, g.partitionStart);
    Put32(entry + 12, g.partitionSectors);
  }
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  return mbr;
}

std::array<uint8_t, 512> Fat32BootSector(uint32_t diskSectors, uint32_t volumeSerial) {
  std::array<uint8_t, 512> boot{};
  const Fat32Geometry g = GeometryFor(diskSectors);
  if (!g.clusterCount) return boot;
  uint8_t* b = boot.data();
  b[0] = 0xEB, b[1] = 0x58, b[2] = 0x90;
  std::memcpy(b + 3, "MSWIN4.1", 8);
  Put16(b + 11, 512);
  b[13] = g.sectorsPerCluster;
  Put16(b + 14, g.reservedSectors);
  b[16] = kFatCount;
  b[21] = 0xF8;
  Put16(b + 24, kSectorsPerTrack);
  Put16(b + 26, kHeads);
  Put32(b + 28, g.partitionStart);
  Put32(b + 32, g.partitionSectors);
  Put32(b + 36, g.fatSectors);
  Put32(b + 44, 2);  // root directory cluster
  Put16(b + 48, kFsInfoSector);
  Put16(b + 50, kBackupBootSector);
  b[64] = 0x80;
  b[66] = 0x29;
  Put32(b + 67, volumeSerial);
  std::memcpy(b + 71, "NO NAME    ", 11);
  std::memcpy(b + 82, "FAT32   ", 8);
  // A boot attempt from this volume halts politely: int 18h.
  b[90] = 0xCD, b[91] = 0x18;
  b[510] = 0x55;
  b[511] = 0xAA;
  return boot;
}

}  // namespace kvr::lorvent

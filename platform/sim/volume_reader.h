// What Windows learns about a volume from the medium itself: the volumes of
// a disk (a boot sector at LBA 0, or the partitions of its master boot record
// and extended chain), their serials and labels from the FAT/NTFS boot
// sectors, and those of a CD from its ISO 9660 primary volume descriptor.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kvr::platform::sim {

struct VolumeFacts {
  std::string fileSystem;  // "FAT", "FAT32", "NTFS", "CDFS"
  std::string label;       // trailing spaces removed; "NO NAME" is no label
  uint32_t serial = 0;
  uint64_t totalBytes = 0;
  std::optional<uint64_t> freeBytes;  // when the medium tells it cheaply
};

// Reads one 512-byte sector of a disk unit; false when the read fails.
using SectorReader = std::function<bool(uint64_t lba, uint8_t* sector)>;

// FAT12/16, FAT32 or NTFS boot sector; nothing for anything else.
std::optional<VolumeFacts> ReadBootSector(const uint8_t* sector);
// Adds free space from the FAT32 FSInfo sector when it holds a count.
void ReadFat32FreeSpace(const SectorReader& read, uint64_t volumeStart, const uint8_t* bootSector, VolumeFacts& facts);

// The start LBAs of a disk unit's volumes, in the order Windows mounts them:
// LBA 0 when it holds a boot sector, else the primary partitions of the MBR
// with the logical volumes of an extended partition in chain order.
std::vector<uint64_t> FindVolumeStarts(const SectorReader& read);

// The primary volume descriptor (2048 bytes, sector 16 of the CD). Windows'
// CD file system derives the serial from the descriptor's bytes, in an order
// that differs between the NT family and Windows 9x.
std::optional<VolumeFacts> ReadIsoPrimaryDescriptor(const uint8_t* descriptor, bool ntFamily);

}  // namespace kvr::platform::sim

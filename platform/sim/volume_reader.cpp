/*
 * Reads what a simulated Windows learns about volumes straight from raw disk and CD sectors.
 * FindVolumeStarts reads LBA 0 through the caller's SectorReader and, unless it is itself a boot
 * sector, walks the MBR's four entries and any extended chain to list absolute volume start LBAs.
 * The sector at such a start goes to ReadBootSector for file system, serial, label and total size.
 * ReadFat32FreeSpace must come after it, since it acts only on facts already marked FAT32. CDs
 * take the separate ReadIsoPrimaryDescriptor path instead.
 */
#include "volume_reader.h"

#include <cstring>

#include "common/boot_sector.h"

namespace kvr::platform::sim {
namespace {

// Little-endian reads; bytes are promoted to int before shifting, then cut back to 16 bits.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte is widened to uint32_t before the shift by 24, so a byte of 0x80 or more is not
// shifted into the sign bit of an int.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

std::string TrimmedText(const uint8_t* p, size_t size) {
  std::string text(reinterpret_cast<const char*>(p), size);
  // The length 2 makes the NUL inside the literal count, so both trailing spaces and trailing NULs
  // are trimmed; an all-blank field gives an empty string.
  const auto end = text.find_last_not_of(" \0", std::string::npos, 2);
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// Partition type codes this reader treats as extended partitions whose chain it follows.
bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// Clusters times cluster size, as GetDiskFreeSpaceEx reports the total.
uint64_t FatTotalBytes(const uint8_t* s, uint32_t sectorsPerFat) {
  const uint32_t bytesPerSector = Le16(s + 11);
  const uint32_t sectorsPerCluster = s[13];
  const uint32_t reserved = Le16(s + 14);
  const uint32_t fats = s[16];
  const uint32_t rootEntries = Le16(s + 17);
  // The 16-bit total is used when nonzero, otherwise the 32-bit total at offset 32.
  const uint32_t totalSectors = Le16(s + 19) ? Le16(s + 19) : Le32(s + 32);
  // A zero sector or cluster size would divide by zero below, so the size is reported as 0.
  if (!bytesPerSector || !sectorsPerCluster) return 0;
  const uint32_t rootSectors = (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
  const uint64_t overhead = reserved + static_cast<uint64_t>(fats) * sectorsPerFat + rootSectors;
  if (totalSectors <= overhead) return 0;
  // Example: 512-byte sectors, 4 per cluster, 1 reserved, 2 FATs of 9 sectors, 512 root entries
  // give 32 root sectors and an overhead of 51; 32768 sectors then give 8179 whole clusters,
  // 16,750,592 bytes.
  const uint64_t clusters = (totalSectors - overhead) / sectorsPerCluster;
  return clusters * sectorsPerCluster * bytesPerSector;
}

std::string LabelOrNone(const uint8_t* p) {
  std::string label = TrimmedText(p, 11);
  // "NO NAME" after trimming is reported as an empty label.
  return label == "NO NAME" ? std::string() : label;
}

}  // namespace

std::optional<VolumeFacts> ReadBootSector(const uint8_t* s) {
  const auto fields = boot_sector::Read(s);
  // Classification is left to boot_sector::Read; any sector it rejects yields no facts.
  if (!fields) return std::nullopt;
  VolumeFacts facts;
  facts.serial = fields->serial;
  switch (fields->fileSystem) {
    case boot_sector::FileSystem::Fat:
      facts.fileSystem = "FAT";
      facts.label = LabelOrNone(s + fields->labelOffset);
      // FAT12/16 keep sectors per FAT as 16 bits at offset 22, FAT32 as 32 bits at offset 36; the
      // rest of the size calculation is shared.
      facts.totalBytes = FatTotalBytes(s, Le16(s + 22));
      break;
    case boot_sector::FileSystem::Fat32:
      facts.fileSystem = "FAT32";
      facts.label = LabelOrNone(s + fields->labelOffset);
      facts.totalBytes = FatTotalBytes(s, Le32(s + 36));
      break;
    case boot_sector::FileSystem::Ntfs: {
      facts.fileSystem = "NTFS";
      // The NTFS total is a 64-bit sector count times bytes per sector; no label is set and
      // freeBytes stays empty.
      const uint64_t sectors = Le32(s + 40) | static_cast<uint64_t>(Le32(s + 44)) << 32;
      facts.totalBytes = sectors * Le16(s + 11);
      break;
    }
  }
  return facts;
}

void ReadFat32FreeSpace(const SectorReader& read, uint64_t volumeStart, const uint8_t* s, VolumeFacts& facts) {
  if (facts.fileSystem != "FAT32") return;
  const uint16_t infoSector = Le16(s + 48);
  // An FSInfo sector number of 0 or 0xFFFF is taken to mean there is none.
  if (infoSector == 0 || infoSector == 0xFFFF) return;
  uint8_t info[512];
  if (!read(volumeStart + infoSector, info)) return;
  if (Le32(info) != 0x41615252 || Le32(info + 484) != 0x61417272) return;
  const uint32_t freeClusters = Le32(info + 488);
  // An all-ones free count means unknown, so freeBytes is left unset rather than filled with a
  // huge value.
  if (freeClusters == 0xFFFFFFFF) return;
  // Free bytes are free clusters times sectors per cluster times bytes per sector from the boot
  // sector.
  facts.freeBytes = static_cast<uint64_t>(freeClusters) * s[13] * Le16(s + 11);
}

std::vector<uint64_t> FindVolumeStarts(const SectorReader& read) {
  std::vector<uint64_t> starts;
  uint8_t sector[512];
  if (!read(0, sector)) return starts;
  // A boot sector at LBA 0 makes the whole disk one volume, so no partition table is read there.
  if (ReadBootSector(sector)) return {0};
  if (sector[510] != 0x55 || sector[511] != 0xAA) return starts;
  uint8_t mbr[512];
  std::memcpy(mbr, sector, sizeof mbr);
  for (int i = 0; i < 4; ++i) {
    // The four 16-byte entries start at offset 446; the type is at +4 and the relative start LBA
    // at +8.
    const uint8_t* entry = mbr + 446 + 16 * i;
    const uint8_t type = entry[4];
    const uint32_t start = Le32(entry + 8);
    if (type == 0 || start == 0) continue;
    if (!IsExtended(type)) {
      starts.push_back(start);
      continue;
    }
    // Logical volumes: entry 0 of each extended boot record is relative to
    // that record, entry 1 (the next link) to the extended partition's start.
    uint64_t current = start;
    // The 128-step cap ends a chain whose links loop back on themselves.
    for (int guard = 0; guard < 128; ++guard) {
      uint8_t ebr[512];
      if (!read(current, ebr) || ebr[510] != 0x55 || ebr[511] != 0xAA) break;
      const uint8_t* logical = ebr + 446;
      // Test example: an extended partition at 10000 whose record lists a volume at 32 gives
      // 10032; its link of 5000 leads to 15000, whose volume at 16 gives 15016.
      if (logical[4] != 0 && Le32(logical + 8) != 0) starts.push_back(current + Le32(logical + 8));
      const uint8_t* link = ebr + 446 + 16;
      if (!IsExtended(link[4]) || Le32(link + 8) == 0) break;
      current = start + Le32(link + 8);
    }
  }
  return starts;
}

std::optional<VolumeFacts> ReadIsoPrimaryDescriptor(const uint8_t* d, bool ntFamily) {
  // Only descriptor type 1 with the CD001 identifier is accepted.
  if (d[0] != 1 || std::memcmp(d + 1, "CD001", 5) != 0) return std::nullopt;
  VolumeFacts facts;
  facts.fileSystem = "CDFS";
  facts.label = TrimmedText(d + 40, 32);
  // Four running byte sums over the descriptor; the NT family puts the first
  // sum in the high byte, Windows 9x in the low byte.
  uint8_t sum[4] = {0, 0, 0, 0};
  // Each byte joins the running sum chosen by its position modulo 4, and every sum wraps at 256.
  for (size_t i = 0; i < 2048; i += 4)
    for (int k = 0; k < 4; ++k) sum[k] = static_cast<uint8_t>(sum[k] + d[i + k]);
  facts.serial = ntFamily ? static_cast<uint32_t>(sum[0]) << 24 | sum[1] << 16 | sum[2] << 8 | sum[3]
                          : static_cast<uint32_t>(sum[3]) << 24 | sum[2] << 16 | sum[1] << 8 | sum[0];
  const uint64_t blocks = Le32(d + 80);
  // Total size is the block count at offset 80 times the block size at 128; free space is reported
  // as zero.
  facts.totalBytes = blocks * Le16(d + 128);
  facts.freeBytes = 0;
  return facts;
}

}  // namespace kvr::platform::sim

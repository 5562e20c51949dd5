// Where a FAT12/16, FAT32 or NTFS boot sector keeps the facts that tell its
// volume apart: the file system's mark, the volume serial and the label.
// Windows (the virtual PC's volume reader) and the device layer's serial
// collection both read volumes by these fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace kvr::boot_sector {

enum class FileSystem { Fat, Fat32, Ntfs };

struct Fields {
  FileSystem fileSystem;
  uint32_t serial;
  size_t labelOffset;  // 11 bytes; 0 where the boot sector holds none (NTFS)
};

inline uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// `sector` holds 512 bytes. Nothing for a sector that is no such boot sector
// (a partition table, for instance).
inline std::optional<Fields> Read(const uint8_t* sector) {
  if (std::memcmp(sector + 54, "FAT1", 4) == 0) return Fields{FileSystem::Fat, Le32(sector + 39), 43};
  if (std::memcmp(sector + 82, "FAT3", 4) == 0) return Fields{FileSystem::Fat32, Le32(sector + 67), 71};
  // The low half of the 64-bit NTFS serial is what Windows shows.
  if (std::memcmp(sector + 3, "NTFS", 4) == 0) return Fields{FileSystem::Ntfs, Le32(sector + 72), 0};
  return std::nullopt;
}

}  // namespace kvr::boot_sector

// A new device as it leaves the factory: size marker, identity record, a
// Public and a Security disk each with a partition table and a real FAT32
// file system (mkfs.fat), the first area holding a real ISO 9660 image
// (xorriso) or a small FAT16 application disk, and an empty hidden area.
// Linux only: it runs the file-system tools, which Windows builds lack.
#pragma once

#include <cstdint>
#include <string>

#include "emulator/emulated_device.h"

namespace kvr::emulator {

struct FactoryOptions {
  uint64_t publicSectors = 0;  // 0: half of the usable space
  // When the device was made (UTC), for the identity record.
  int year = 2026, month = 12, day = 15, hour = 12, minute = 0, second = 0, millisecond = 0;
  std::string cdromLabel = "DOvoru";
};

// Partition start of each disk (sectors from the disk's sector 0).
constexpr uint32_t kFactoryPartitionStart = 63;

bool MakeFactoryImage(EmulatedDevice& device, const FactoryOptions& options, std::string* error);

}  // namespace kvr::emulator

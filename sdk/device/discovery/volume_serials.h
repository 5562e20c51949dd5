// Volume serial numbers found on a disk, read from its boot sectors and
// partition tables, so that drive letters can be matched to the device.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kvr::device {

using Sector = std::vector<uint8_t>;  // 512 bytes
// Reads one raw sector through the carrier in use; nothing on failure.
using SectorReader = std::function<std::optional<Sector>(uint32_t lba)>;

// Appends the serials of the volume or partition table at `lba`. False when
// a read failed (the list keeps what was found before).
bool CollectSerials(uint32_t lba, const SectorReader& read, std::vector<uint32_t>& serials);

// The serial of a FAT12/16, FAT32 or NTFS boot sector, if it is one.
std::optional<uint32_t> BootSectorSerial(const Sector& sector);

}  // namespace kvr::device

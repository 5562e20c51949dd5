/*
 * Finds the volume serial numbers on a disk through a caller-supplied sector reader.
 * CollectSerials first tries the sector at `lba` as a boot sector; if it is not one, the sector is
 * read as a partition table. Each primary volume's boot sector is then read, and each extended
 * partition's chain is walked through WalkExtendedChain. Serials are appended in the order found,
 * and a failed read returns false while keeping what was already appended.
 */
#include "volume_serials.h"

#include <cstring>

#include "common/boot_sector.h"

namespace kvr::device {
namespace {

uint32_t U32(const Sector& s, size_t at) {
  // Little-endian: bytes 01 02 03 04 give 0x04030201. The top byte is widened before the 24-bit
  // shift so that it never shifts into an int's sign bit.
  return s[at] | s[at + 1] << 8 | s[at + 2] << 16 | uint32_t(s[at + 3]) << 24;
}

bool IsExtended(uint8_t type) { return type == 5 || type == 15; }

// Extended boot records link to each other; a damaged or hostile disk could
// link them in a circle, so the walk is bounded.
constexpr int kMaxLogicalVolumes = 128;

// Each extended boot record's first entry (type at 450, start at 454) gives a logical volume
// relative to `current`. Its second entry (type at 466, start at 470) links to the next record
// relative to `base`. False comes only from a failed read or a short sector.
bool WalkExtendedChain(uint32_t base, const SectorReader& read, std::vector<uint32_t>& serials) {
  uint32_t current = base;
  for (int link = 0; link < kMaxLogicalVolumes; ++link) {
    const auto ebr = read(current);
    if (!ebr) return false;
    const Sector& e = *ebr;
    if (e.size() < 512) return false;
    const bool signature = e[510] == 0x55 && e[511] == 0xAA;
    const uint8_t bootFlag = e[446];
    const uint8_t type0 = e[450];
    // A bad signature, an odd boot flag or an empty first entry ends the chain normally, with
    // true.
    if (!signature || (bootFlag != 0 && bootFlag != 0x80) || type0 == 0) return true;
    const auto volume = read(current + U32(e, 454));
    if (!volume) return false;
    const Sector& v = *volume;
    if (v.size() >= 512) {
      const auto fields = boot_sector::Read(v.data());
      // An NTFS result from boot_sector::Read, or no result at all, falls through to the layout
      // check: bytes 32–39 must match and the serial is read at 72.
      if (fields && fields->fileSystem != boot_sector::FileSystem::Ntfs) {
        serials.push_back(fields->serial);
      } else if (U32(v, 32) == 0 && v[36] == 0x80 && v[37] == 0 && v[38] == 0x80 && v[39] == 0) {
        serials.push_back(U32(v, 72));  // NTFS: known by its layout, not its mark, inside a logical volume
      }
    }
    // The chain continues only while the second entry's type is 5 or 15.
    if (!IsExtended(e[466])) return true;
    current = base + U32(e, 470);
  }
  return true;
}

}  // namespace

std::optional<uint32_t> BootSectorSerial(const Sector& sector) {
  if (sector.size() < 512) return std::nullopt;
  // Boot sectors shorter than 512 bytes are refused before boot_sector::Read sees them.
  if (const auto fields = boot_sector::Read(sector.data())) return fields->serial;
  return std::nullopt;
}

bool CollectSerials(uint32_t lba, const SectorReader& read, std::vector<uint32_t>& serials) {
  const auto first = read(lba);
  if (!first || first->size() < 512) return false;
  // A disk formatted as a single volume with no partition table yields exactly one serial.
  if (const auto serial = BootSectorSerial(*first)) {
    serials.push_back(*serial);
    return true;
  }
  const Sector& mbr = *first;
  for (int i = 0; i < 4; ++i) {
    const uint8_t type = mbr[450 + 16 * i];
    // Only entries 1 to 3 are skipped when empty, so entry 0's start is always followed.
    if (i > 0 && type == 0) continue;
    // Entries are 16 bytes from 446: for i = 2 the type is at 482 and the start at 486.
    const uint32_t start = U32(mbr, 454 + 16 * i);
    if (IsExtended(type)) {
      if (!WalkExtendedChain(lba + start, read, serials)) return false;
    } else {
      const auto volume = read(lba + start);
      if (!volume) return false;
      // A primary partition that is not a recognised boot sector adds nothing but is not a
      // failure.
      if (const auto serial = BootSectorSerial(*volume)) serials.push_back(*serial);
    }
  }
  return true;
}

}  // namespace kvr::device

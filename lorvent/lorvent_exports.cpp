/*
 * Exports two C entry points. GetTable copies a generated MBR or FAT32 boot-sector template into
 * the caller's buffer, but only when both the selector and the name match. DWORD_TO_BIT splices a
 * bit range of a 32-bit value into one byte.
 */
#include "lorvent_exports.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "fat32_templates.h"

namespace {

// A fresh volume serial for each boot sector, as formatters give one.
uint32_t NewVolumeSerial() {
  // Seeded once, on the first call, from random_device mixed with the clock; later calls draw the
  // next values from the same engine.
  static std::mt19937 random(std::random_device{}() ^
                             uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  return uint32_t(random());
}

}  // namespace

KVR_API(int32_t) GetTable(uint32_t selector, uint32_t diskSectors, uint8_t* table, const char* name) {
  using namespace kvr::lorvent;
  if (!table || !name) return 0;
  // Exceptions from the template builders are swallowed here, so none crosses the export boundary;
  // the caller gets 0 instead.
  try {
    if (selector == kMbrSelector && std::strcmp(name, kMbrTableName) == 0) {
      const auto mbr = MasterBootRecord(diskSectors);
      // Copies mbr.size() bytes, so the caller's buffer must hold at least that many.
      std::memcpy(table, mbr.data(), mbr.size());
      return 1;
    }
    if (selector == kDbrSelector && std::strcmp(name, kDbrTableName) == 0) {
      const auto boot = Fat32BootSector(diskSectors, NewVolumeSerial());
      std::memcpy(table, boot.data(), boot.size());
      return 1;
    }
  } catch (...) {
  }
  return 0;
}

KVR_API(void)
DWORD_TO_BIT(uint32_t value, uint8_t* target, int32_t firstSource, int32_t lastSource, int32_t firstTarget,
             int32_t lastTarget) {
  if (!target || firstSource < 0 || lastSource > 31 || firstSource > lastSource || firstTarget < 0 || lastTarget > 7 ||
      firstTarget > lastTarget)
    return;
  // The shorter range decides the width, and the extra high bits of the longer one are dropped.
  // For example, source 4..11 with target 2..5 gives width 4, so value bits 4..7 land in target
  // bits 2..5.
  const int width = std::min(lastSource - firstSource, lastTarget - firstTarget) + 1;
  // The target range caps the width at 8, so 1u << width cannot overflow.
  const uint32_t bits = (value >> firstSource) & ((1u << width) - 1);
  const uint8_t mask = uint8_t(((1u << width) - 1) << firstTarget);
  *target = uint8_t((*target & ~mask) | ((bits << firstTarget) & mask));
}

/*
 * Fills a PartitionLayout from the first device that answers. It takes the usable space after the
 * reserved sectors, the current Public/Security split from the size marker at sector 102,399, and
 * the first area's kind. Its slot 0 is then what WriteLayout works from.
 */
#include "partition_layout.h"

#include "devlib/exports/tessel_exports.h"

namespace kvr::tool {

PartitionLayout::PartitionLayout() {
  handles.fill(platform::kInvalidHandle);
  for (auto& value : progress) value = 0;
}

int ReadDeviceIntoLayout(PartitionLayout& layout) {
  if (OpenFPDevice(&layout.deviceCount, layout.handles.data(), layout.adapterIds.data(), layout.targetIds.data()) != 1)
    return 0;
  const TesselHandle h = layout.handles[0];
  const uint8_t a = layout.adapterIds[0], t = layout.targetIds[0];
  uint32_t capacity = 0;
  // A capacity no larger than kReservedSectors leaves no room for either disk, so the read fails.
  if (GetTotalCapacity(h, a, t, &capacity) != 1 || capacity <= kReservedSectors) return 0;
  layout.usableSectors[0] = capacity - kReservedSectors;
  uint8_t marker[512];
  uint32_t publicSectors = layout.usableSectors[0];
  // A device without a size marker shows its whole usable space as Public.
  if (Read28(h, a, t, 102399, 1, marker) == 1 && marker[504] == 'J' && marker[505] == 'M' && marker[506] == '3' &&
      marker[507] == '6') {
    const uint32_t marked =
        (uint32_t{marker[508]} << 24) | (uint32_t{marker[509]} << 16) | (uint32_t{marker[510]} << 8) | marker[511];
    // A marker that names more than the usable space is ignored, and the whole usable space stays
    // Public.
    if (marked <= layout.usableSectors[0]) publicSectors = marked;
  }
  // Shifting right by 11 divides by 2,048 sectors per MB and truncates, so 81,920 gives 40.
  layout.publicMb[0] = publicSectors >> 11;
  layout.securityMb[0] = (layout.usableSectors[0] - publicSectors) >> 11;
  layout.cdromKind[0] = HasCDROM(h, a, t);
  return 1;
}

}  // namespace kvr::tool

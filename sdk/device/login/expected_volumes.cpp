/*
 * Reads, over an open session, the serials of the volumes the device will show after it switches
 * sides. It then checks the system's drive letters against them. ExpectedAfterLogin and
 * ExpectedAfterLogout fill an ExpectedVolumes by handing CollectSerials a reader that reads one
 * 512-byte sector. ExpectedVolumesPresent is the check that a wait repeats until every expected
 * volume is counted.
 */
#include "expected_volumes.h"

#include <algorithm>

#include "platform/platform.h"
#include "sdk/device/discovery/volume_serials.h"
#include "sdk/device/transport/device_commands.h"

namespace kvr::device {

using platform::DriveType;

bool CollectLinkSerials(DeviceLink& link, uint32_t lba, std::vector<uint32_t>& serials) {
  // A failed read yields nullopt rather than a sector, which lets CollectSerials see the failure.
  const SectorReader read = [&link](uint32_t sectorLba) -> std::optional<Sector> {
    Sector sector(512);
    if (!ReadSectors(link, sectorLba, 1, sector.data())) return std::nullopt;
    return sector;
  };
  return CollectSerials(lba, read, serials);
}

bool ExpectedAfterLogin(DeviceLink& link, ExpectedVolumes& expected) {
  // The result is cleared first. On failure it keeps whatever was collected before the failing
  // read.
  expected = {};
  Sector marker(512);
  if (!ReadSectors(link, kSizeMarkerLba, 1, marker.data())) return false;
  // Bytes 508-511 are read big-endian. For example, 00 01 00 00 gives 65536 sectors, so the secure
  // serials are read at 307200 + 65536 = 372736.
  const uint32_t publicSectors =
      uint32_t(marker[508]) << 24 | uint32_t(marker[509]) << 16 | uint32_t(marker[510]) << 8 | marker[511];
  // Secure serials come first; if that read fails, the public side is not read at all.
  return CollectLinkSerials(link, kPublicDiskLba + publicSectors, expected.secure) &&
         CollectLinkSerials(link, kPublicDiskLba, expected.publicSide);
}

bool ExpectedAfterLogout(DeviceLink& link, ExpectedVolumes& expected) {
  expected = {};
  // For partition kinds 0 and 3 the secure list stays empty, so the later secure count is met by
  // any state of the drives.
  if (link.partitionKind != 0 && link.partitionKind != 3 &&
      !CollectLinkSerials(link, kFirstAreaLba, expected.secure))
    return false;
  return CollectLinkSerials(link, kPublicDiskLba, expected.publicSide);
}

bool ExpectedVolumesPresent(const ExpectedVolumes& expected, const std::string& cdromLabel, bool wantPublic) {
  auto& storage = platform::CurrentPlatform().storage;
  const auto has = [](const std::vector<uint32_t>& list, uint32_t serial) {
    return std::find(list.begin(), list.end(), serial) != list.end();
  };
  size_t secure = 0, publicSide = 0;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const std::string root = std::string(1, letter) + ":\\";
    const DriveType type = storage.GetDriveType(root);
    // Only fixed, removable and CD-ROM drives are looked at; every other type is skipped.
    if (type != DriveType::Fixed && type != DriveType::Removable && type != DriveType::CdRom) continue;
    const auto volume = storage.GetVolumeInformation(root);
    if (!volume) continue;
    // A CD-ROM is matched by its label, not its serial. Each matching CD-ROM adds to the secure
    // count.
    if (type == DriveType::CdRom) {
      if (volume->label == cdromLabel) ++secure;
      continue;
    }
    if (has(expected.secure, volume->serial)) ++secure;
    if (has(expected.publicSide, volume->serial)) ++publicSide;
  }
  // Counts are compared with >=. A serial that appears in both lists counts toward both sides, and
  // the public side is ignored unless wantPublic is set.
  return secure >= expected.secure.size() && (!wantPublic || publicSide >= expected.publicSide.size());
}

}  // namespace kvr::device

/*
 * Writes a whole partition layout to one device slot. It validates the split, loads and checks the
 * first-area image, writes the public and security FAT32 disks, writes the first-area image, and
 * ends with the size marker sector and the hidden identity record. Every step stops at its first
 * failure and returns its own layout_result code. After each step it stores a fixed percentage
 * into the slot's atomic progress counter, which other threads can read. Device holds the handle,
 * adapter and target, and splits long writes.
 */
#include "layout_writer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "devlib/exports/tessel_exports.h"
#include "lorvent/lorvent_exports.h"
#include "platform/platform.h"
#include "tool/layout/first_area_images.h"

namespace kvr::tool {
namespace {

namespace r = layout_result;

// This is the sector just before kFirstAreaStart (102400 - 1).
constexpr uint32_t kSizeMarkerSector = 102399;
// The partition table copy goes this many sectors after each disk's first sector.
constexpr uint32_t kPartitionTableCopy = 6;
constexpr uint16_t kFsInfoSector = 1;
constexpr int kDiskType = 85;
// Write2A counts sectors in 16 bits: longer writes go in pieces.
constexpr uint32_t kLongestWrite = 65535;
constexpr uint8_t kFatStart[12] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};

void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}
uint32_t Little32(const uint8_t* at) {
  return uint32_t{at[0]} | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) | (uint32_t{at[3]} << 24);
}

struct Device {
  TesselHandle handle;
  uint8_t adapter, target;

  // Splits a write into pieces of at most 65535 sectors, so 73728 sectors go as 65535 then 8193.
  // It stops at the first piece whose Write2A does not return 1, and any earlier pieces stay
  // written.
  bool Write(uint32_t lba, uint32_t sectors, const uint8_t* data) const {
    for (uint32_t done = 0; done < sectors;) {
      const uint32_t piece = std::min(kLongestWrite, sectors - done);
      if (Write2A(handle, adapter, target, lba + done, piece, data + size_t{done} * 512) != 1) return false;
      done += piece;
    }
    return true;
  }
  // Passes only when GetOneImage returns 1 into a 64 KiB buffer; the image itself is discarded.
  bool SensorTest() const {
    std::vector<uint8_t> image(65536);
    return GetOneImage(handle, adapter, target, image.data(), 132, 252, 32, 208, 65) == 1;
  }
};

// The FAT time and date of `now`, packed bit range by bit range.
void StampDirectoryEntry(uint8_t* entry, const platform::SystemTime& now) {
  // The time sits at entry offset 22 and the date at 24. Seconds are stored halved, the year is
  // stored as an offset from 1980, and minute and month each cross the byte boundary, so each is
  // written as two bit ranges.
  uint8_t* time = entry + 22;
  uint8_t* date = entry + 24;
  DWORD_TO_BIT(now.second / 2u, time, 0, 4, 0, 4);
  DWORD_TO_BIT(now.minute, time, 0, 2, 5, 7);
  DWORD_TO_BIT(now.minute, time + 1, 3, 5, 0, 2);
  DWORD_TO_BIT(now.hour, time + 1, 0, 4, 3, 7);
  DWORD_TO_BIT(now.day, date, 0, 4, 0, 4);
  DWORD_TO_BIT(now.month, date, 0, 2, 5, 7);
  DWORD_TO_BIT(now.month, date + 1, 3, 3, 0, 0);
  DWORD_TO_BIT(uint32_t(now.year - 1980), date + 1, 0, 6, 1, 7);
}

// Pads with spaces or truncates to the 11 bytes a label takes: "Public" becomes "Public" plus five
// spaces.
std::string PaddedLabel(const std::string& label) {
  std::string padded = label;
  padded.resize(11, ' ');
  return padded;
}

// The result codes WriteDisk returns for a failed table, boot, FAT or root write, so the caller
// can tell which step failed.
struct DiskCodes {
  int table, boot, fat, root;
};

// One FAT32 disk at raw sector `diskStart`: partition table and its copy,
// boot record with FSInfo and their backups, two empty FATs, and the root
// directory cluster holding the volume label.
int WriteDisk(const Device& device, uint32_t diskStart, uint32_t diskSectors, const std::string& label,
              const DiskCodes& codes, PartitionGeometry* geometry, int32_t progressAfter[4],
              std::atomic<int32_t>& progress) {
  uint8_t table[512] = {};
  // GetTable builds the sector for a disk of diskSectors sectors. The same table goes to the
  // disk's first sector and to its copy at +6.
  GetTable(lorvent::kMbrSelector, diskSectors, table, lorvent::kMbrTableName);
  if (!device.Write(diskStart, 1, table) || !device.Write(diskStart + kPartitionTableCopy, 1, table))
    return codes.table;
  progress = progressAfter[0];

  uint8_t boot[512] = {};
  GetTable(lorvent::kDbrSelector, diskSectors, boot, lorvent::kDbrTableName);
  // Geometry is read back from the generated boot record (bytes 13, 14, 28 and 36) and handed to
  // the caller through `geometry`. Byte 50 gives the backup boot sector's offset.
  geometry->sectorsPerCluster = boot[13];
  geometry->reservedSectors = uint16_t(boot[14] | (boot[15] << 8));
  geometry->start = Little32(boot + 28);
  geometry->fatSectors = Little32(boot + 36);
  const uint32_t backup = boot[50];
  // The boot sector carries the label too, so that every reader sees one name.
  std::memcpy(boot + 71, PaddedLabel(label).data(), 11);
  // Data sectors divided by the cluster size, for example (1,000,000 - 32 - 2 x 1000) / 8 =
  // 124,746. A cluster size of 0 gives 0 and avoids a division by zero.
  const uint32_t clusters =
      (geometry->sectorsPerCluster == 0)
          ? 0
          : (Little32(boot + 32) - geometry->reservedSectors - 2 * geometry->fatSectors) / geometry->sectorsPerCluster;
  // FSInfo holds its signatures at offsets 0, 484 and 508, the free count at 488, and next-free
  // hint 3 at 492, since the root directory takes cluster 2.
  uint8_t fsInfo[512] = {};
  Put32(fsInfo, 0x41615252);
  Put32(fsInfo + 484, 0x61417272);
  Put32(fsInfo + 488, clusters - 1);  // all free but the root directory's cluster
  Put32(fsInfo + 492, 3);
  Put32(fsInfo + 508, 0xAA550000);
  // The boot record sits at the partition's start inside the disk, with FSInfo one sector after
  // it. Both are repeated at the backup offset.
  const uint32_t bootAt = diskStart + geometry->start;
  if (!device.Write(bootAt, 1, boot) || !device.Write(bootAt + kFsInfoSector, 1, fsInfo) ||
      !device.Write(bootAt + backup, 1, boot) || !device.Write(bootAt + backup + kFsInfoSector, 1, fsInfo))
    return codes.boot;
  progress = progressAfter[1];

  // One buffer of zeros with kFatStart at its front is written to both FATs, so the two stay
  // identical.
  std::vector<uint8_t> fat(size_t{geometry->fatSectors} * 512, 0);
  std::memcpy(fat.data(), kFatStart, sizeof kFatStart);
  const uint32_t firstFat = bootAt + geometry->reservedSectors;
  if (!device.Write(firstFat, geometry->fatSectors, fat.data()) ||
      !device.Write(firstFat + geometry->fatSectors, geometry->fatSectors, fat.data()))
    return codes.fat;
  progress = progressAfter[2];

  // The root directory is one cluster directly after the two FATs. Its first entry is the volume
  // label, with attribute 0x08.
  std::vector<uint8_t> root(size_t{geometry->sectorsPerCluster} * 512, 0);
  std::memcpy(root.data(), PaddedLabel(label).data(), 11);
  root[11] = 0x08;
  StampDirectoryEntry(root.data(), platform::CurrentPlatform().system.LocalTime());
  if (!device.Write(firstFat + 2 * geometry->fatSectors, geometry->sectorsPerCluster, root.data())) return codes.root;
  progress = progressAfter[3];
  return r::kSuccess;
}

uint8_t PseudoRandomByte() {
  // The generator is static and seeded once from the steady clock, so every call draws from the
  // same sequence.
  static std::mt19937 random(uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  return uint8_t(random());
}

// Copies the AP.KVR sectors to their places in the first area, advancing progress to 60, 65, 80
// and 95.
int WriteApplicationDisk(const Device& device, const ApplicationDisk& disk, std::atomic<int32_t>& progress) {
  if (!device.Write(kFirstAreaStart, 1, disk.Sector(disk.mbr))) return r::kAppMbr;
  uint8_t boot[512];
  std::memcpy(boot, disk.Sector(disk.boot), 512);
  for (int i = 39; i <= 42; ++i) boot[i] = PseudoRandomByte();  // a new volume serial
  const uint32_t partition = kFirstAreaStart + disk.partitionStart;
  if (!device.Write(partition, 1, boot)) return r::kAppBoot;
  progress = 60;
  const uint32_t firstFat = partition + disk.reservedSectors;
  // The buffer is sized for the larger of one FAT and the root, so the same zeros clear both.
  const std::vector<uint8_t> zeros(size_t{std::max<uint32_t>(disk.fatSectors, kApplicationRootSectors)} * 512, 0);
  // Each FAT is cleared in full, then the F..R-1 content goes over its start; parsing made sure R
  // - F fits in fatSectors.
  for (uint32_t fatAt : {firstFat, firstFat + disk.fatSectors})
    if (!device.Write(fatAt, disk.fatSectors, zeros.data()) ||
        !device.Write(fatAt, disk.root - disk.fat, disk.Sector(disk.fat)))
      return r::kAppFats;
  progress = 65;
  // The root follows both FATs, and the data starts kApplicationRootSectors after it.
  const uint32_t rootAt = firstFat + 2u * disk.fatSectors;
  if (!device.Write(rootAt, kApplicationRootSectors, zeros.data()) ||
      !device.Write(rootAt, disk.data - disk.root, disk.Sector(disk.root)))
    return r::kAppRoot;
  progress = 80;
  if (!device.Write(rootAt + kApplicationRootSectors, disk.dataSectors, disk.Sector(disk.data))) return r::kAppData;
  progress = 95;
  return r::kSuccess;
}

int WriteCdromImage(const Device& device, const CdromImage& image, std::atomic<int32_t>& progress) {
  // The area the image may have used before is cleared first.
  constexpr uint32_t kClearedSectors = 73728;
  const std::vector<uint8_t> zeros(size_t{kLongestWrite} * 512, 0);
  if (!device.Write(kFirstAreaStart, kLongestWrite, zeros.data()) ||
      !device.Write(kFirstAreaStart + kLongestWrite, kClearedSectors - kLongestWrite, zeros.data()))
    return r::kCdromClear;
  progress = 70;
  // image.sectors already counts the trailing zero padding.
  if (!device.Write(kFirstAreaStart, image.sectors, image.bytes.data())) return r::kCdromWrite;
  return r::kSuccess;
}

// What the first area will hold, read and checked before any write.
struct FirstArea {
  // Stays -1 until LoadFirstArea accepts a kind: 0 for the application disk, 1 for the CD-ROM
  // image.
  int kind = -1;
  ApplicationDisk application;
  CdromImage cdrom;
};

// Reads the chosen image and checks it fully, with separate codes for each kind and for a missing
// path, a failed open, a failed read and a file that does not fit.
int LoadFirstArea(int32_t kind, const std::string& programPath, FirstArea* area) {
  if (kind != 0 && kind != 1) return r::kFirstAreaKindUnknown;
  area->kind = kind;
  const bool cdrom = kind == 1;
  const std::string path = BesideProgram(programPath, cdrom ? "MyISO.iso" : "AP.KVR");
  if (path.empty()) return cdrom ? r::kNoProgramPathForCdrom : r::kNoProgramPathForApp;
  std::vector<uint8_t> bytes;
  bool opened = false;
  if (!ReadWholeFile(path, &bytes, &opened)) {
    if (!opened) return cdrom ? r::kCdromOpen : r::kAppOpen;
    return cdrom ? r::kCdromRead : r::kAppRead;
  }
  std::string problem;
  if (cdrom) return PrepareCdromImage(std::move(bytes), &area->cdrom, &problem) ? r::kSuccess : r::kCdromDoesNotFit;
  return ParseApplicationDisk(std::move(bytes), &area->application, &problem) ? r::kSuccess : r::kAppDoesNotFit;
}

}  // namespace

int WriteLayout(PartitionLayout& layout, int slot, uint32_t publicSectors, const std::string& programPath) {
  // Rejects a slot outside the arrays before `progress` refers into them.
  if (slot < 0 || slot >= kLayoutSlots) return r::kSizeRefused;
  std::atomic<int32_t>& progress = layout.progress[slot];
  progress = 0;
  const uint32_t usable = layout.usableSectors[slot];
  // Each side must keep kMinimumDiskSectors. `publicSectors > usable` is tested before the
  // subtraction, so `usable - publicSectors` cannot wrap.
  if (publicSectors < kMinimumDiskSectors || publicSectors > usable || usable - publicSectors < kMinimumDiskSectors)
    return r::kSizeRefused;
  const uint32_t securitySectors = usable - publicSectors;
  FirstArea area;
  // The image is loaded and checked before any device write, so a missing or unfit file stops the
  // run with the device untouched.
  if (const int loaded = LoadFirstArea(layout.cdromKind[slot], programPath, &area); loaded != r::kSuccess)
    return loaded;
  layout.requestedPublic[slot] = publicSectors;
  layout.requestedSecurity[slot] = securitySectors;
  const Device device{layout.handles[slot], layout.adapterIds[slot], layout.targetIds[slot]};

  // The sensor is tested before the disks are written and again before the first area.
  if (!device.SensorTest()) return r::kSensorTest;
  // The progress values stored after each of WriteDisk's four steps: 10 to 30 for the public disk,
  // 35 to 55 for security.
  int32_t publicSteps[4] = {10, 15, 25, 30}, securitySteps[4] = {35, 40, 50, 55};
  // The public disk starts at kReservedSectors, and the security disk follows right after it.
  int result = WriteDisk(device, kReservedSectors, publicSectors, "Public",
                         {r::kPublicTable, r::kPublicBoot, r::kPublicFat, r::kPublicRoot},
                         &layout.publicPartition[slot], publicSteps, progress);
  if (result != r::kSuccess) return result;
  result = WriteDisk(device, kReservedSectors + publicSectors, securitySectors, "Security",
                     {r::kSecurityTable, r::kSecurityBoot, r::kSecurityFat, r::kSecurityRoot},
                     &layout.securityPartition[slot], securitySteps, progress);
  if (result != r::kSuccess) return result;

  if (!device.SensorTest()) return r::kSensorTest;
  result = area.kind == 1 ? WriteCdromImage(device, area.cdrom, progress)
                          : WriteApplicationDisk(device, area.application, progress);
  if (result != r::kSuccess) return result;
  // Also brings the CD-ROM path, whose last value is 70, up to 95.
  progress = 95;

  // The two records that describe the split go last and together, so a run
  // that stops early leaves them agreeing with each other.
  uint8_t marker[512] = {};
  // The marker holds the four characters at 504, followed by publicSectors with its high byte
  // first at 508..511, so 0x00123456 becomes 00 12 34 56.
  std::memcpy(marker + 504, "JM36", 4);
  for (int i = 0; i < 4; ++i) marker[508 + i] = uint8_t(publicSectors >> (24 - 8 * i));
  if (!device.Write(kSizeMarkerSector, 1, marker)) return r::kSizeMarker;
  // Only a return value of 1 from WriteHidden counts as success.
  if (WriteHidden(device.handle, device.adapter, device.target, publicSectors, kDiskType) != 1)
    return r::kIdentityRecord;
  progress = 100;
  return r::kSuccess;
}

}  // namespace kvr::tool

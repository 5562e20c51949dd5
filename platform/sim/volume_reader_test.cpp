#include "platform/sim/volume_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "platform/sim/testing/fake_device.h"

namespace kvr::platform::sim {
namespace {

using testing::BootRecord;
using testing::Fat16BootSector;
using testing::Fat32BootSector;

TEST(VolumeReader, ReadsSerialLabelAndSizeFromEachBootSectorKind) {
  std::vector<uint8_t> ntfs(512, 0);
  std::memcpy(&ntfs[3], "NTFS    ", 8);
  ntfs[11] = 0x00, ntfs[12] = 0x02;  // 512 bytes per sector
  ntfs[40] = 0x00, ntfs[41] = 0x10;  // 4096 sectors
  ntfs[72] = 0x78, ntfs[73] = 0x56, ntfs[74] = 0x34, ntfs[75] = 0x12;
  ntfs[76] = 0xEE;  // high half of the serial is not shown
  struct Case {
    std::vector<uint8_t> sector;
    const char* fileSystem;
    uint32_t serial;
    const char* label;
  } cases[] = {
      {Fat32BootSector(0xA1B2C3D4, "PUBLIC", 204800), "FAT32", 0xA1B2C3D4, "PUBLIC"},
      {Fat16BootSector(0x0BADF00D, "NO NAME", 32768), "FAT", 0x0BADF00D, ""},
      {ntfs, "NTFS", 0x12345678, ""},
  };
  for (const auto& c : cases) {
    const auto facts = ReadBootSector(c.sector.data());
    ASSERT_TRUE(facts) << c.fileSystem;
    EXPECT_EQ(facts->fileSystem, c.fileSystem);
    EXPECT_EQ(facts->serial, c.serial) << c.fileSystem;
    EXPECT_EQ(facts->label, c.label) << c.fileSystem;
    EXPECT_GT(facts->totalBytes, 0u) << c.fileSystem;
  }
  EXPECT_EQ(ReadBootSector(ntfs.data())->totalBytes, 4096u * 512);
  EXPECT_FALSE(ReadBootSector(BootRecord({{0x0C, 63, 1000}}).data()));
}

TEST(VolumeReader, FindsPrimaryAndLogicalVolumesInChainOrder) {
  // MBR: a FAT32 primary at 63, an extended partition at 10000 holding two
  // logical volumes (the second link is relative to the extended start).
  std::map<uint64_t, std::vector<uint8_t>> disk;
  disk[0] = BootRecord({{0x0C, 63, 9000}, {0x0F, 10000, 20000}});
  disk[10000] = BootRecord({{0x06, 32, 4000}, {0x05, 5000, 6000}});
  disk[15000] = BootRecord({{0x0B, 16, 3000}});
  const SectorReader read = [&](uint64_t lba, uint8_t* out) {
    const auto found = disk.find(lba);
    if (found == disk.end())
      std::memset(out, 0, 512);
    else
      std::memcpy(out, found->second.data(), 512);
    return true;
  };
  EXPECT_EQ(FindVolumeStarts(read), (std::vector<uint64_t>{63, 10032, 15016}));

  // A boot sector at LBA 0 is one volume; no signature at all is none.
  disk[0] = Fat32BootSector(1, "X", 100000);
  EXPECT_EQ(FindVolumeStarts(read), (std::vector<uint64_t>{0}));
  disk[0] = std::vector<uint8_t>(512, 0);
  EXPECT_TRUE(FindVolumeStarts(read).empty());
}

TEST(VolumeReader, CdSerialSumsTheDescriptorInTheOrderOfTheWindowsFamily) {
  std::vector<uint8_t> d(2048, 0);
  d[0] = 1;
  std::memcpy(&d[1], "CD001", 5);
  d[6] = 1;
  d[40] = 'A', d[41] = 'B';
  // Sums by position mod 4: 01+30+41 = 72, 43+31+42 = B6, 44+01 = 45, 30.
  const auto nt = ReadIsoPrimaryDescriptor(d.data(), true);
  ASSERT_TRUE(nt);
  EXPECT_EQ(nt->serial, 0x72B64530u);
  EXPECT_EQ(nt->label, "AB");
  EXPECT_EQ(nt->fileSystem, "CDFS");
  EXPECT_EQ(ReadIsoPrimaryDescriptor(d.data(), false)->serial, 0x3045B672u);
  d[0] = 2;  // a supplementary descriptor is not the primary one
  EXPECT_FALSE(ReadIsoPrimaryDescriptor(d.data(), true));
}

}  // namespace
}  // namespace kvr::platform::sim

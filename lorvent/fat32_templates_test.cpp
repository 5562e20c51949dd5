// The templates in literal bytes for a 40 MB disk, the geometry table across
// the cluster-size steps, and the bit copier.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lorvent/fat32_templates.h"
#include "lorvent/lorvent_exports.h"
#include "testing/hex.h"

namespace kvr::lorvent {
namespace {

using kvr::testing::FromHex;

TEST(LorventGeometry, ClusterSizeAndFatSizeBySize) {
  const struct {
    uint32_t disk;
    uint8_t sectorsPerCluster;
    uint32_t fatSectors;
    uint32_t clusters;
  } cases[] = {
      {81920, 1, 619, 78602},          // 40 MB, the smallest side
      {1789952, 8, 1745, 223047},      // the usable part of 1 GiB
      {8388608, 8, 8182, 1046270},     // 4 GiB
      {66719744, 32, 16285, 2083909},  // most of 32 GiB
  };
  for (const auto& c : cases) {
    const Fat32Geometry g = GeometryFor(c.disk);
    EXPECT_EQ(g.partitionStart, 2048u) << c.disk;
    EXPECT_EQ(g.partitionSectors, c.disk - 2048) << c.disk;
    EXPECT_EQ(g.sectorsPerCluster, c.sectorsPerCluster) << c.disk;
    EXPECT_EQ(g.reservedSectors, 32) << c.disk;
    EXPECT_EQ(g.fatSectors, c.fatSectors) << c.disk;
    EXPECT_EQ(g.clusterCount, c.clusters) << c.disk;
    // Every cluster has its FAT entry (two reserved entries first).
    EXPECT_GE(uint64_t{g.fatSectors} * 128, uint64_t{g.clusterCount} + 2) << c.disk;
  }
  // Too few clusters for FAT32: no volume, an MBR without a partition.
  EXPECT_EQ(GeometryFor(60000).clusterCount, 0u);
  EXPECT_EQ(MasterBootRecord(60000)[450], 0);
}

TEST(LorventTemplates, FortyMegabyteDisk) {
  const auto mbr = MasterBootRecord(81920);
  EXPECT_EQ(std::vector<uint8_t>(mbr.begin() + 446, mbr.begin() + 462),
            FromHex("00 20 21 00 0C 19 14 05 00 08 00 00 00 38 01 00"));
  EXPECT_EQ(std::vector<uint8_t>(mbr.begin() + 462, mbr.begin() + 510), std::vector<uint8_t>(48, 0));
  EXPECT_EQ(mbr[510], 0x55);
  EXPECT_EQ(mbr[511], 0xAA);

  const auto boot = Fat32BootSector(81920, 0x12345678);
  EXPECT_EQ(std::vector<uint8_t>(boot.begin(), boot.begin() + 90),
            FromHex("EB 58 90 4D 53 57 49 4E 34 2E 31 00 02 01 20 00 02 00 00 00 00 F8 00 00 3F 00 FF 00"
                    "00 08 00 00 00 38 01 00 6B 02 00 00 00 00 00 00 02 00 00 00 01 00 06 00"
                    "00 00 00 00 00 00 00 00 00 00 00 00 80 00 29 78 56 34 12"
                    "4E 4F 20 4E 41 4D 45 20 20 20 20 46 41 54 33 32 20 20 20"));
  EXPECT_EQ(boot[510], 0x55);
  EXPECT_EQ(boot[511], 0xAA);
}

TEST(LorventExports, GetTableByNameAndSelector) {
  uint8_t table[512];
  std::memset(table, 0xEE, sizeof table);
  EXPECT_EQ(GetTable(kMbrSelector, 81920, table, kDbrTableName), 0);
  EXPECT_EQ(table[0], 0xEE);
  EXPECT_EQ(GetTable(kMbrSelector, 81920, table, "KVRPartition_FAT32MBR"), 1);
  EXPECT_EQ(table[450], 0x0C);
  EXPECT_EQ(GetTable(kDbrSelector, 81920, table, "KVRPartition_FAT32DBR"), 1);
  EXPECT_EQ(table[66], 0x29);
}

TEST(LorventExports, DwordToBitCopiesOneRange) {
  const struct {
    uint32_t value;
    uint8_t before;
    int firstSource, lastSource, firstTarget, lastTarget;
    uint8_t after;
  } cases[] = {
      {0x1F, 0x00, 0, 4, 0, 4, 0x1F},
      {0x2A, 0xFF, 0, 2, 5, 7, 0x5F},         // minutes 42: low three bits 010 into bits 5-7
      {0x2A, 0x00, 3, 5, 0, 2, 0x05},         // its high three bits 101 into bits 0-2
      {2026 - 1980, 0x01, 0, 6, 1, 7, 0x5D},  // year 46 above the month's top bit
      {0xFFFFFFFF, 0x00, 31, 31, 7, 7, 0x80},
  };
  for (const auto& c : cases) {
    uint8_t byte = c.before;
    DWORD_TO_BIT(c.value, &byte, c.firstSource, c.lastSource, c.firstTarget, c.lastTarget);
    EXPECT_EQ(byte, c.after) << c.value << " " << c.firstSource;
  }
  uint8_t untouched = 0x5A;
  DWORD_TO_BIT(1, &untouched, 0, 0, 8, 8);  // no such target bit
  EXPECT_EQ(untouched, 0x5A);
}

}  // namespace
}  // namespace kvr::lorvent

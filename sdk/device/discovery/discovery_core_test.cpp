/*
 * Tests serial collection against hand-built boot sectors and partition tables, read through a
 * map-backed fake disk. It then tests the device table's packing, grouping, capacity limits and
 * state-to-kind mapping.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "device_table.h"
#include "testing/hex.h"
#include "volume_serials.h"

namespace kvr::device {
namespace {

using kvr::testing::ToHex;

// Little-endian, at any byte offset.
void Put32(Sector& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// File-system text at 54, serial at 39 and the 55 AA signature at 510, as in the FAT12/16
// boot-sector layout.
Sector Fat16Boot(uint32_t serial) {
  Sector s(512, 0);
  std::memcpy(&s[54], "FAT16   ", 8);
  Put32(s, 39, serial);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// FAT32 keeps its text at 82 and its serial at 67.
Sector Fat32Boot(uint32_t serial) {
  Sector s(512, 0);
  std::memcpy(&s[82], "FAT32   ", 8);
  Put32(s, 67, serial);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// No 55 AA signature. Bytes 36 and 38 set to 0x80 are what the logical-volume case relies on
// instead of the text, and the serial sits at 72.
Sector NtfsBoot(uint32_t serial) {
  Sector s(512, 0);
  std::memcpy(&s[3], "NTFS    ", 8);
  s[36] = 0x80;
  s[38] = 0x80;
  Put32(s, 72, serial);
  return s;
}

// A partition table or extended boot record with up to two entries.
Sector Table(uint8_t type0, uint32_t start0, uint8_t type1 = 0, uint32_t start1 = 0) {
  // Uses the standard partition-table places: types at 450 and 466, starts at 454 and 470, both
  // relative to a base the reader adds.
  Sector s(512, 0);
  s[450] = type0;
  Put32(s, 454, start0);
  s[466] = type1;
  Put32(s, 470, start1);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// Sectors missing from the map read as zeros; an empty Sector stored in the map stands for a
// failed read.
struct FakeDisk {
  std::map<uint32_t, Sector> sectors;
  SectorReader Reader() {
    return [this](uint32_t lba) -> std::optional<Sector> {
      const auto it = sectors.find(lba);
      if (it == sectors.end()) return Sector(512, 0);
      if (it->second.empty()) return std::nullopt;  // an unreadable sector
      return it->second;
    };
  }
};

TEST(CollectSerials, BootSectorsOfEachFileSystem) {
  struct Case {
    Sector sector;
    uint32_t serial;
  } cases[] = {{Fat16Boot(0x11223344), 0x11223344}, {Fat32Boot(0xA1B2C3D4), 0xA1B2C3D4}, {NtfsBoot(0x0BADF00D), 0x0BADF00D}};
  for (const auto& c : cases) {
    FakeDisk disk;
    disk.sectors[307200] = c.sector;
    std::vector<uint32_t> serials;
    ASSERT_TRUE(CollectSerials(307200, disk.Reader(), serials));
    EXPECT_EQ(serials, std::vector<uint32_t>{c.serial});
  }
}

// With base 1000, the extended partition is at 6000. Each logical volume starts 63 sectors past
// its own boot record (6063, 8063, 10063). Next-record links are relative to the extended start
// (6000, 8000, 10000). Serials come back in disk order, 1 to 4.
TEST(CollectSerials, PartitionTableWithPrimaryAndExtendedChain) {
  FakeDisk disk;
  const uint32_t base = 1000;
  // Primary FAT32 at +63, an extended partition at +5000 holding three logical volumes.
  disk.sectors[base] = Table(0x0C, 63, 0x0F, 5000);
  disk.sectors[base + 63] = Fat32Boot(1);
  const uint32_t ext = base + 5000;
  disk.sectors[ext] = Table(0x06, 63, 0x05, 2000);
  disk.sectors[ext + 63] = Fat16Boot(2);
  disk.sectors[ext + 2000] = Table(0x07, 63, 0x05, 4000);
  Sector ntfsLogical(512, 0);  // recognised by its BPB bytes, not by text
  ntfsLogical[36] = 0x80;
  ntfsLogical[38] = 0x80;
  Put32(ntfsLogical, 72, 3);
  disk.sectors[ext + 2000 + 63] = ntfsLogical;
  disk.sectors[ext + 4000] = Table(0x0B, 63);
  disk.sectors[ext + 4000 + 63] = Fat32Boot(4);
  std::vector<uint32_t> serials;
  ASSERT_TRUE(CollectSerials(base, disk.Reader(), serials));
  EXPECT_EQ(serials, (std::vector<uint32_t>{1, 2, 3, 4}));
}

// One unreadable boot sector fails the whole collection. In the circular case, the record at 100
// links to extended offset 0, which is itself; collection must still end, with at least one serial
// and no more than 128.
TEST(CollectSerials, FailedReadFailsAndCircularChainEnds) {
  FakeDisk failing;
  failing.sectors[0] = Table(0x0C, 63);
  failing.sectors[63] = Sector();  // unreadable
  std::vector<uint32_t> serials;
  EXPECT_FALSE(CollectSerials(0, failing.Reader(), serials));

  FakeDisk circular;
  circular.sectors[0] = Table(0x05, 100);
  circular.sectors[100] = Table(0x06, 10, 0x05, 0);  // links back to itself
  circular.sectors[110] = Fat16Boot(9);
  serials.clear();
  EXPECT_TRUE(CollectSerials(0, circular.Reader(), serials));
  EXPECT_FALSE(serials.empty());
  EXPECT_LE(serials.size(), 128u);
}

// Hex offsets are byte offsets doubled: 40 is byte 20 (second list), 112 is byte 56 (counts 2 and
// 1), and 128 is byte 64 (ASPI 0 0 1 3). At byte 68, hiddenSectors 0x00014000 reads 00 40 01 00,
// followed by a zero base and kind 4 at byte 76.
TEST(DeviceTable, RecordPacksToSeventySevenBytes) {
  DeviceRecord record;
  record.AddFirst('E');
  record.AddFirst('F');
  record.AddSecond('G');
  for (int i = 0; i < 16; ++i) record.deviceId[i] = static_cast<uint8_t>(0xA0 + i);
  record.secondAspi[0] = 1;
  record.secondAspi[1] = 3;
  record.kind = 4;
  const auto bytes = record.Pack();
  const std::string hex = ToHex(bytes);
  EXPECT_EQ(hex.substr(0, 6), "454600");
  EXPECT_EQ(hex.substr(40, 4), "4700");
  EXPECT_EQ(hex.substr(80, 32), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  EXPECT_EQ(hex.substr(112, 16), "0200000001000000");
  EXPECT_EQ(hex.substr(128, 8), "00000103");
  EXPECT_EQ(hex.substr(136, 18), "004001000000000004");
  // Counts 2 and 1, then E F and G.
  EXPECT_EQ(ToHex(LetterListAnswer(record)), "0201454647");
}

// The second lookup of id a reuses record 0, leaving two records. After 'F', sixteen more
// AddSecond calls stop at the capacity of 16. Ids 2 to 14 fill the table to 15, so a sixteenth id
// gets nullptr.
TEST(DeviceTable, GroupsByIdAndBoundsLists) {
  DeviceTable table;
  std::array<uint8_t, 16> a{}, b{};
  b[0] = 1;
  table.FindOrAdd(a, 4)->AddFirst('D');
  table.FindOrAdd(b, 4)->AddFirst('E');
  table.FindOrAdd(a, 4)->AddSecond('F');
  EXPECT_EQ(table.count, 2);
  EXPECT_EQ(table.records[0].secondCount, 1);
  for (int i = 0; i < 16; ++i) table.records[0].AddSecond('Z');
  EXPECT_EQ(table.records[0].secondCount, 16);
  for (int i = 2; i < 15; ++i) {
    std::array<uint8_t, 16> id{};
    id[0] = static_cast<uint8_t>(i);
    ASSERT_NE(table.FindOrAdd(id, 0), nullptr);
  }
  std::array<uint8_t, 16> sixteenth{};
  sixteenth[0] = 99;
  EXPECT_EQ(table.FindOrAdd(sixteenth, 0), nullptr);
}

// Only the four listed pairs map to a kind; any other pair gives nothing.
TEST(DeviceTable, PartitionKindFromDeviceState) {
  EXPECT_EQ(PartitionKindFromState(1, 1), 4);
  EXPECT_EQ(PartitionKindFromState(1, 2), 3);
  EXPECT_EQ(PartitionKindFromState(2, 1), 5);
  EXPECT_EQ(PartitionKindFromState(2, 2), 0);
  EXPECT_FALSE(PartitionKindFromState(0, 1));
  EXPECT_FALSE(PartitionKindFromState(3, 3));
}

}  // namespace
}  // namespace kvr::device

// Command blocks and records in literal bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "devlib/commands/device_records.h"
#include "devlib/commands/tessel_commands.h"
#include "testing/hex.h"

namespace kvr::tessel {
namespace {

using kvr::testing::FromHex;

// Each builder is checked against the literal bytes the device takes. RawRead shows the big-endian
// layout: sector 0x0001F400 becomes 00 01 F4 00 and count 120 becomes 00 78. RawWrite's 102399 is
// 0x18FFF, which gives 00 01 8F FF.
TEST(TesselCommandBlocks, AreTheDevicesBytes) {
  // These are the five sensor parameters in decimal. SensorCapture copies them unchanged into
  // bytes 4 to 8, where they read 84 FC 20 D0 41.
  const uint8_t capture[5] = {132, 252, 32, 208, 65};
  const struct {
    const char* name;
    cdb::Cdb bytes;
    const char* hex;
  } cases[] = {
      {"inquiry", cdb::Inquiry(), "12 00 00 00 2C 00 00 00 00 00"},
      {"device state", cdb::DeviceState(), "CF 38 04 00 00 00 00 00 00 00 00 00"},
      {"config read", cdb::ConfigBlockRead(), "DF 10 00 00 80 00 00 00 00 00 00 FA"},
      {"config write", cdb::ConfigBlockWrite(), "DF 00 00 00 80 00 00 00 00 00 00 FB"},
      {"raw read", cdb::RawRead(0x0001F400, 120), "CF 31 00 01 F4 00 00 00 78 00"},
      {"raw write", cdb::RawWrite(102399, 1), "CF 32 00 01 8F FF 00 00 01 00"},
      {"bridge register", cdb::BridgeRegisterRead(), "DF 10 00 00 01 00 72 0F 00 00 00 FD"},
      {"identify", cdb::AtaIdentify(0xA0), "DF 10 00 02 00 00 00 00 00 00 A0 EC"},
      {"reset", cdb::Mode(0x55), "CF 30 55 00 00 00"},
      {"login state", cdb::LoginState(), "CF 41 00 00 00 00 00 00 00 00 00 00"},
      {"sensor on", cdb::SensorPower(true), "CF 90 00 01 00 00 00 00 00 00 00 00"},
      {"capture", cdb::SensorCapture(2, capture), "CF 20 02 00 84 FC 20 D0 41 00"},
      {"read-out", cdb::SensorReadOut(), "CF 21 00 00 00 06"},
      {"firmware version", cdb::FirmwareVersion(), "E0 F4 E7 00 00 00 00 00 00 00 00 00"},
      {"serial status", cdb::SerialFlashStatus(), "FF 04 12 00 00 00 00 00 00 00 00 00"},
      {"serial info", cdb::SerialFlashInformation(), "FF 04 15 04 00 00 00 00 00 00 00 00"},
      {"serial erase", cdb::SerialFlashErase(32768), "FF 04 14 00 80 00 00 00 00 00 00 00"},
      {"serial write", cdb::SerialFlashWrite(0xFE00), "FF 04 11 00 FE 00 00 00 00 00 00 00"},
      {"parallel read", cdb::ParallelFlashRead(0x0400), "FF 04 03 00 04 00 00 00 00 00 00 00"},
      {"parallel program", cdb::ParallelFlashProgram(false), "FF 04 02 55 55 AA 2A 55 55 AA 55 A0"},
      {"parallel program short", cdb::ParallelFlashProgram(true), "FF 04 02 55 05 AA 02 55 05 AA 55 A0"},
  };
  // The name is streamed into each failure so a broken case can be told apart. The serial flash
  // addresses go high byte first, so 32768 gives 00 80 00, while ParallelFlashRead puts 0x0400 low
  // byte first as 00 04.
  for (const auto& c : cases) EXPECT_EQ(c.bytes, FromHex(c.hex)) << c.name;
  // ChipEraseSequence returns a reference to one static array, so begin() and end() from two
  // separate calls belong to the same object and bound a valid range.
  EXPECT_EQ(std::vector<uint8_t>(cdb::ChipEraseSequence().begin(), cdb::ChipEraseSequence().end()),
            FromHex("55 55 AA 2A 55 55 55 55 AA 2A 55 55 AA 55 80 AA 55 10"));
}

// SizeMarker zeroes the first 504 bytes, puts a fixed four-byte tag at 504 and puts the Public
// size high byte first at 508. So 0x00123456 ends the sector as 00 12 34 56, and
// SizeMarkerPublicSectors reads those four bytes back.
TEST(TesselRecords, SizeMarkerCarriesTagAndBigEndianSize) {
  const Sector marker = SizeMarker(0x00123456);
  EXPECT_EQ(std::vector<uint8_t>(marker.begin() + 504, marker.end()), FromHex("4A 4D 33 36 00 12 34 56"));
  EXPECT_EQ(std::count(marker.begin(), marker.begin() + 504, 0), 504);
  EXPECT_EQ(SizeMarkerPublicSectors(marker.data()), 0x00123456u);
}

// The record carries a text form of fields.time in its first 16 bytes and a binary form in bytes
// 64 to 69. It also holds the disk type at byte 32, the USB type at byte 48 and eight
// little-endian 32-bit values at byte 224.
TEST(TesselRecords, IdentityRecordFields) {
  IdentityFields fields;
  fields.time = {2026, 12, 2, 15, 18, 7, 9, 300};  // 15 Dec 2026 18:07:09.300
  fields.diskType = 85;
  fields.usbType = 6;
  fields.publicSectors = 1000000;
  fields.capacity = 8000000;
  const Sector record = IdentityRecord(fields);
  EXPECT_EQ(std::string(record.begin(), record.begin() + 16), "20EA0C0F1207092C");
  EXPECT_EQ(record[32], 85);
  EXPECT_EQ(record[48], 6);
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + 64, record.begin() + 70), FromHex("1A 0C 0F 12 07 09"));
  // The eight values are 102400, 204800, 1000000, 6692800, 0, 102400, 307200 and 1307200. The
  // fourth is 8,000,000 − 1,000,000 − 307,200: the capacity less the Public size and the 307,200
  // sectors before the Public area. The last is 307,200 + 1,000,000.
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + 224, record.begin() + 256),
            FromHex("00 90 01 00 00 20 03 00 40 42 0F 00 C0 1F 66 00 00 00 00 00 00 90 01 00"
                    "00 B0 04 00 40 F2 13 00"));
  // Product kind 9 gives "FF" as the first two characters, where the default kind 3 gives the time
  // text.
  fields.productKind = 9;
  const Sector unknownKind = IdentityRecord(fields);
  EXPECT_EQ(std::string(unknownKind.begin(), unknownKind.begin() + 2), "FF");
}

// The defaults carry 2D 15 and 39 23 at bytes 0 to 3 and 05 at byte 8. Later cases compare against
// these bytes.
TEST(TesselRecords, ConfigBlocks) {
  const ConfigBlock defaults = DefaultConfigBlock();
  EXPECT_EQ(std::vector<uint8_t>(defaults.begin(), defaults.begin() + 14),
            FromHex("2D 15 39 23 00 00 01 02 05 01 00 00 02 03"));
  EXPECT_EQ(std::vector<uint8_t>(defaults.begin() + 124, defaults.end()), FromHex("08 B6 4A 4D"));

  // No signature: the default block with the new ids, byte 8 = 5, empty serial.
  const uint8_t vendor[2] = {0x34, 0x12}, product[2] = {0x78, 0x56};
  ConfigBlock blank{};
  ConfigBlock changed = ConfigForVidPid(blank.data(), vendor, product);
  // The id bytes go in as given, vendor then product, so {0x34, 0x12} and {0x78, 0x56} fill bytes
  // 0 to 3 as 34 12 78 56.
  EXPECT_EQ(std::vector<uint8_t>(changed.begin(), changed.begin() + 4), FromHex("34 12 78 56"));
  EXPECT_EQ(changed[8], 5);
  // Bytes 96 and 97, holding 2 and 3, head the serial descriptor. A length of 2 means no
  // characters follow.
  EXPECT_EQ(changed[96], 2);
  EXPECT_EQ(changed[97], 3);
  // Signed: byte 8 and the serial descriptor survive.
  ConfigBlock signedBlock = ConfigForSerial(defaults.data(), "12345");
  // A serial change sets byte 8 to 3, so this signed block shows whether ConfigForVidPid kept byte
  // 8 from the current block or took it from the defaults.
  changed = ConfigForVidPid(signedBlock.data(), vendor, product);
  EXPECT_EQ(changed[8], 3);
  EXPECT_TRUE(std::equal(changed.begin() + 96, changed.begin() + 124, signedBlock.begin() + 96));

  // "12345" reads back as F 0 0 0 0 0 0 5 4 3 2 1.
  std::string characters;
  // Characters sit at the even bytes 98 to 120, one per 16-bit unit with a zero high byte, twelve
  // in all.
  for (size_t i = 98; i <= 120; i += 2) {
    characters += char(signedBlock[i]);
    EXPECT_EQ(signedBlock[i + 1], 0);
  }
  // This equals padding "12345" with '0' to eleven characters, "12345000000", and reversing it
  // after the 'F'.
  EXPECT_EQ(characters, "F00000054321");
  // The descriptor length is 2 header bytes plus 12 characters of 2 bytes each: 2 + 24 = 26.
  EXPECT_EQ(signedBlock[96], 26);
  EXPECT_EQ(signedBlock[8], 3);
  // Unsigned current block: vendor 0x152D with product 0x2335.
  const ConfigBlock fromBlank = ConfigForSerial(blank.data(), "1");
  // The default block has 39 23 at bytes 2 and 3, so a serial change from an unsigned block does
  // not keep the default product bytes.
  EXPECT_EQ(std::vector<uint8_t>(fromBlank.begin(), fromBlank.begin() + 4), FromHex("2D 15 35 23"));
}

// The sectors start as 0xEE, so the zero counts prove PackHiddenBlock writes the padding itself.
// The first sector gets 384 data bytes then 128 zeros, and the second gets 128 data bytes then 384
// zeros.
TEST(TesselRecords, HiddenBlocksSplitOverTwoSectors) {
  std::vector<uint8_t> block(512), sectors(1024, 0xEE), back(512);
  // With an odd multiplier the pattern takes all 256 byte values before repeating, so a byte moved
  // by less than 256 places shows up as a mismatch.
  for (size_t i = 0; i < 512; ++i) block[i] = uint8_t(i * 7 + 1);
  PackHiddenBlock(block.data(), sectors.data());
  EXPECT_TRUE(std::equal(block.begin(), block.begin() + 384, sectors.begin()));
  EXPECT_EQ(std::count(sectors.begin() + 384, sectors.begin() + 512, 0), 128);
  EXPECT_TRUE(std::equal(block.begin() + 384, block.end(), sectors.begin() + 512));
  EXPECT_EQ(std::count(sectors.begin() + 640, sectors.end(), 0), 384);
  UnpackHiddenBlock(sectors.data(), back.data());
  EXPECT_EQ(back, block);

  // The last block fits only when its second sector is at most 86,014.
  EXPECT_TRUE(HiddenRangeFits(0, 1));
  // Block 42986 is the last single block that passes and 42987 the first that fails.
  EXPECT_TRUE(HiddenRangeFits(42986, 1));
  EXPECT_FALSE(HiddenRangeFits(42987, 1));
  // A first block at the top of the 32-bit range must fail, so the check may not wrap around when
  // it adds the count.
  EXPECT_FALSE(HiddenRangeFits(0xFFFFFFFFu, 1));
}

// Identify data is 16-bit little-endian words, so word n starts at byte 2n. Words 60-61 at byte
// 120 give 0x1000, and words 100-101 at byte 200 give 0x200000.
TEST(TesselRecords, IdentifyCapacityAndStrings) {
  std::vector<uint8_t> identify(512, 0);
  identify[120] = 0x00, identify[121] = 0x10;                        // words 60-61: 0x1000 sectors (28-bit)
  identify[200] = 0x00, identify[201] = 0x00, identify[202] = 0x20;  // words 100-101: 0x200000
  // Without word 83 bit 10, the 28-bit count is used even though the 48-bit words are nonzero.
  EXPECT_EQ(IdentifyCapacity(identify.data()), 0x1000u);
  identify[167] = 0x04;  // word 83 bit 10: 48-bit addressing
  EXPECT_EQ(IdentifyCapacity(identify.data()), 0x200000u);

  const std::string model = "KVR Disk";  // stored with each word's bytes swapped
  // The model has an even length because the loop reads model[i + 1]. Byte 54 is word 27, where
  // the pairs start.
  for (size_t i = 0; i < model.size(); i += 2) {
    identify[54 + i] = uint8_t(model[i + 1]);
    identify[55 + i] = uint8_t(model[i]);
  }
  uint8_t out[8];
  IdentifyString(identify.data(), 54, 8, out);
  EXPECT_EQ(std::string(out, out + 8), model);

  // Only these three register values are pinned, and other bit combinations are not exercised
  // here.
  EXPECT_EQ(DriveSelect(0x44), 0xB0);
  EXPECT_EQ(DriveSelect(0x04), 0xA0);
  EXPECT_EQ(DriveSelect(0x01), 0x00);
}

// Kind 5 packs two pixels per byte as nibbles scaled by 16 and stores each pixel as 255 minus that
// value. So 0xF0 gives row 0 the value 240 and row 1 zero, which shows as 255.
TEST(TesselRecords, SensorImagesFillColumnsFromTheRight) {
  std::vector<uint8_t> capture(1024, 0), image(1536);
  capture[1] = 0xF0;  // column 191: row 0 dark, row 1 white
  // Offset 768 reaches column 0 rows 6 and 7. That fits four bytes per column from the right after
  // one leading byte: 1 + 4 × 191 + 6 / 2 = 768. The byte 0x1E gives row 6 its high nibble (16)
  // and row 7 its low nibble (224).
  capture[4 * 191 + 4] = 0x1E;
  ConvertKind5Capture(capture.data(), image.data());
  EXPECT_EQ(image[0 * 192 + 191], 255 - 240);
  EXPECT_EQ(image[1 * 192 + 191], 255);
  EXPECT_EQ(image[6 * 192 + 0], 255 - 16);
  EXPECT_EQ(image[7 * 192 + 0], 255 - 224);

  // Kind 6 uses eight bytes per column with no leading byte, so column 0 rows 14 and 15 sit at 8 ×
  // 191 + 7 = 1535. Here the low nibble goes to the even row: 0x02 gives row 14 the value 0x20 and
  // row 15 zero.
  std::vector<uint8_t> packed(1536, 0), image6(3072);
  packed[0] = 0xEE;     // column 191 rows 0 and 1: (0x0E*16)&0xFF = 0xE0 and 0xE0
  packed[1535] = 0x02;  // column 0 rows 14 and 15: 0x20 and 0
  const uint8_t plain[5] = {132, 112, 240, 248, 192}, lifted[5] = {132, 254, 0, 0, 192};
  ConvertKind6Capture(packed.data(), plain, image6.data());
  EXPECT_EQ(image6[0 * 192 + 191], 255 - 0xE0);
  EXPECT_EQ(image6[1 * 192 + 191], 255 - 0xE0);
  EXPECT_EQ(image6[14 * 192 + 0], 255 - 0x20);
  EXPECT_EQ(image6[15 * 192 + 0], 255);
  // The parameters change the output: with the second set, the same zero nibble of row 15 reads 12
  // instead of 0.
  ConvertKind6Capture(packed.data(), lifted, image6.data());
  EXPECT_EQ(image6[15 * 192 + 0], 255 - 12);
}

// As the cases show, the light test fails on ten dark pixels and on two touching pixels, whether
// side by side, stacked or diagonal. It also fails on two in the first or the last examined row,
// while one in each edge row passes.
TEST(TesselRecords, DefectTest) {
  auto image = [](std::vector<std::pair<int, int>> defects) {
    // 255 is above the light threshold of 210 and 100 is below it, so only the listed pixels
    // count.
    std::vector<uint8_t> pixels(16 * 192, 255);  // all white: the light test's ideal
    for (auto [row, column] : defects) pixels[row * 192 + column] = 100;
    return pixels;
  };
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> defects;
    bool passes;
  } cases[] = {
      {"clean", {}, true},
      {"outside the examined columns", {{3, 5}, {3, 6}, {3, 185}}, true},
      {"rows below the eighth", {{9, 50}, {9, 51}}, true},
      {"nine scattered", {{1, 20}, {1, 40}, {2, 60}, {3, 80}, {4, 100}, {5, 120}, {6, 140}, {2, 160}, {4, 20}}, true},
      {"ten scattered",
       {{1, 20}, {1, 40}, {2, 60}, {3, 80}, {4, 100}, {5, 120}, {6, 140}, {2, 160}, {4, 20}, {6, 30}},
       false},
      {"side by side", {{2, 50}, {2, 51}}, false},
      {"one above the other", {{2, 50}, {3, 50}}, false},
      {"diagonal", {{2, 50}, {3, 51}}, false},
      {"two in the first row", {{0, 20}, {0, 40}}, false},
      {"two in the last row", {{7, 20}, {7, 40}}, false},
      {"one in each edge row", {{0, 20}, {7, 40}}, true},
  };
  // A fresh image is built for each case, so defects never carry over between cases.
  for (const auto& c : cases) EXPECT_EQ(PassesDefectTest(image(c.defects).data(), true), c.passes) << c.name;
  // The dark test mirrors the light one: an all-zero image passes, and two touching pixels at 60,
  // which is above 50, fail.
  std::vector<uint8_t> dark(16 * 192, 0);
  EXPECT_TRUE(PassesDefectTest(dark.data(), false));
  dark[2 * 192 + 50] = dark[2 * 192 + 51] = 60;
  EXPECT_FALSE(PassesDefectTest(dark.data(), false));
}

}  // namespace
}  // namespace kvr::tessel

namespace kvr::tessel {
namespace {

// Every export the library is specified with, by name, in the module definition.
TEST(TesselModuleDefinition, ListsEveryExport) {
  // KVR_SOURCE_DIR must be defined at build time as the source root, and the module definition is
  // read as plain text.
  std::ifstream def(std::string(KVR_SOURCE_DIR) + "/devlib/Tessel.def");
  // This stops the test when the file cannot be opened, instead of reporting every name as
  // missing.
  ASSERT_TRUE(def) << "Tessel.def not found";
  std::set<std::string> names;
  // Whitespace splits the file into words, so a name counts only as a whole token with no other
  // characters attached.
  for (std::string word; def >> word;) names.insert(word);
  for (const char* name :
       {"OpenFPDevice", "IsJ336", "NeedPlug", "HasCDROM", "GetVIDPID", "GetDriveLetter", "InitialParameters",
        "GetDeviceHandle", "IsUSB20", "Read28", "Write2A", "HiddenAreaReadA", "HiddenAreaWriteA", "GetTotalCapacity",
        "SetPublicSize", "HasMultiPartitions", "WriteHidden", "DoReset", "KVRRX720SetMode", "GetLoginOutStatus",
        "DataProtectedByHW_OnlyJ3359", "GetOneImage", "KVR_BPCheck", "UpdateFlash", "UpdateFlash_OtherCompany",
        "GetFirmwareVersion", "GetHDDInfo", "SetVIDPID", "SetSerialNO"})
    EXPECT_TRUE(names.count(name)) << name;
}

}  // namespace
}  // namespace kvr::tessel

/*
 * Drives an emulated device with raw CDBs through the DeviceTest fixture's In, Out, None and Send
 * helpers, then checks the literal answer bytes, the sense codes and the device state each command
 * leaves behind. Two table-driven tests cover the accepted and the refused command forms. The
 * remaining tests trace how raw sector numbers map onto the presented Public, CD-ROM, Security and
 * application disks, and how a size marker splits the usable space. They also check that
 * configuration and state writes survive Reopen().
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "emulator/emulator_test_support.h"

namespace kvr::emulator::test {
namespace {

using kvr::testing::FromHex;
using kvr::testing::ToHex;

// The Public and Security disks share what lies past the first 307,200 raw sectors. The ATA
// IDENTIFY case below reads kTestCapacity as 0x00073000 = 471,040, so this is 163,840.
constexpr uint64_t kUsable = kTestCapacity - 307200;

class ScsiCommands : public DeviceTest {
 protected:
  // Writes a size marker for a Public disk of `sectors` through the raw write command.
  void WriteSizeMarker(uint32_t sectors, const char* tag = "4a4d3336") {
    // Marker layout: a four-byte tag at bytes 504..507 and the sector count big-endian at
    // 508..511. For example, 81,920 gives 00 01 40 00.
    std::vector<uint8_t> marker(512, 0);
    std::vector<uint8_t> tagBytes = FromHex(tag);
    std::copy(tagBytes.begin(), tagBytes.end(), marker.begin() + 504);
    for (int i = 0; i < 4; ++i) marker[static_cast<size_t>(508 + i)] = static_cast<uint8_t>(sectors >> (24 - 8 * i));
    // Sector field 0x00018FFF is raw sector 102,399, the one just below the CD-ROM area (CD block
    // 16 is raw 102,464, so block 0 is raw 102,400). Each call overwrites the previous marker.
    ASSERT_TRUE(Out(*device, "cf320001 8fff 00 0001 00", marker).Good());
  }
};

struct ReadCase {
  const char* name;
  int lun;
  const char* cdb;
  size_t hostLength;
  const char* answerHex;  // the whole answer, or its first bytes when `answerLength` is larger
  size_t answerLength;
};

// The answer size must be the smaller of the host buffer and the CDB's allocation length. The 0x24
// inquiry into an 80-byte buffer therefore returns 36 bytes.
TEST_F(ScsiCommands, AnswerEachReadCommandWithItsLiteralBytes) {
  char publicCapacity[32];
  // Last LBA, then block size 512, big-endian: kUsable - 1 = 163,839 formats as
  // "00027fff00000200".
  std::snprintf(publicCapacity, sizeof publicCapacity, "%08x00000200", static_cast<unsigned>(kUsable - 1));
  const ReadCase cases[] = {
      // Byte 42 in the sense each host reads its own form: 80 bytes (SDK) non-zero on the
      // Public unit, 44 bytes (device library) zero on it.
      {"inquiry, 80-byte form, Public unit", 0, "12 00 00 00 50 00", 80,
       "0080 0202 4b00 0000 4b56522020202020 525837323020466c617368204469736b 312e3620 6a333335 0000 01", 80},
      {"inquiry, 80-byte form, CD-ROM unit", 1, "12 00 00 00 50 00", 80,
       "0580 0202 4b00 0000 4b56522020202020 52583732302043442d524f4d20202020 312e3620 6a333335 0000 00", 80},
      {"inquiry, 44-byte form, Public unit", 0, "12 00 00 00 2c 00 00 00 00 00", 44,
       "0080 0202 4b00 0000 4b56522020202020 525837323020466c617368204469736b 312e3620 6a333335 0000 00", 44},
      {"inquiry, 44-byte form sent as 10 bytes, CD-ROM unit", 1, "12 00 00 00 2c 00 00 00 00 00", 44,
       "0580 0202 4b00 0000 4b56522020202020 52583732302043442d524f4d20202020 312e3620 6a333335 0000 0100", 44},
      {"inquiry into a larger buffer moves only the allocation length", 0, "12 00 00 00 24 00", 80,
       "0080 0202 4b00 0000", 36},
      {"read capacity of the Public disk without a size marker", 0, "25 00 00000000 0000 00 00", 8, publicCapacity, 8},
      {"read capacity of the CD-ROM: the whole first area", 1, "25 00 00000000 0000 00 00", 8, "0000c7ff 00000800", 8},
      {"device state", 0, "cf 38 04 00 00 00 00 00 00 00 00 00", 4, "01020000", 4},
      {"login state while logged out", 1, "cf 41 00 00 00 00 00 00 00 00 00 00", 4, "55550000", 4},
      {"device status: tag, firmware, media mode, then zeros", 0, "cf 25 00 00 00 00", 64, "4b565202 0106 55 00000000",
       64},
      {"firmware version in bytes 6 and 7", 0, "e0 f4 e7 00 00 00 00 00 00 00 00 00", 12, "000000000000 0106 00000000",
       12},
      {"bridge register", 0, "df 10 00 00 01 00 72 0f 00 00 00 fd", 1, "04", 1},
      {"configuration block", 0, "df 10 00 00 80 00 00 00 00 00 00 fa", 128, "2d153923 0000 01020501 0000 0203", 128},
      {"raw read of an unwritten sector", 0, "cf 31 00 01 8f ff 00 00 01 00", 512, "00000000", 512},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The LUN is given per case, so the same CDB is checked against both units.
    Answer answer = In(*device, c.cdb, c.hostLength, c.lun);
    ASSERT_TRUE(answer.Good()) << answer.SenseText();
    EXPECT_EQ(answer.data.size(), c.answerLength);
    // The FromHex/ToHex round trip drops the spaces in the table so the two strings compare.
    std::string expected = ToHex(FromHex(c.answerHex));
    // Only a prefix is compared: longer answers are checked byte for byte up to the table's
    // length, and their size is checked by answerLength.
    EXPECT_EQ(ToHex(answer.data).substr(0, expected.size()), expected);
  }
}

struct FailureCase {
  const char* name;
  int lun;
  const char* cdb;
  DataDirection direction;
  size_t length;
  const char* sense;  // sense key / additional sense code
};

// Sense pairs follow the standard SCSI meanings: key 5 is ILLEGAL REQUEST, 2 is NOT READY and 7 is
// DATA PROTECT. ASC 20, 21, 24, 25 and 27 are bad opcode, LBA out of range, bad CDB field,
// unsupported LUN and write protected.
TEST_F(ScsiCommands, RefuseUnknownOrMalformedCommandsWithCheckCondition) {
  using D = DataDirection;
  const FailureCase cases[] = {
      {"unknown vendor command", 0, "cf 99 00 00 00 00", D::None, 0, "05/20"},
      {"unknown standard command", 0, "a8 00 00 00 00 00 00 00 00 01 00 00", D::In, 512, "05/20"},
      {"third logical unit", 2, "25 00 00 00 00 00 00 00 00 00", D::In, 8, "05/25"},
      {"device state without its 04", 0, "cf 38 00 00 00 00 00 00 00 00 00 00", D::In, 4, "05/24"},
      {"device state in a 6-byte CDB", 0, "cf 38 04 00 00 00", D::In, 4, "05/24"},
      {"login state into 2 bytes", 0, "cf 41 00 00 00 00 00 00 00 00 00 00", D::In, 2, "05/24"},
      {"login state sent as data out", 0, "cf 41 00 00 00 00 00 00 00 00 00 00", D::Out, 4, "05/24"},
      {"raw read past the medium's end", 0, "cf 31 00 07 30 00 00 00 01 00", D::In, 512, "05/21"},
      {"raw read with a short buffer", 0, "cf 31 00 00 00 00 00 00 02 00", D::In, 512, "05/24"},
      {"raw write with more data than sectors", 0, "cf 32 00 00 00 00 00 00 01 00", D::Out, 1024, "05/24"},
      {"media mode other than 55 or AA", 0, "cf 30 12 00 00 00", D::None, 0, "05/24"},
      {"sensor power 2", 0, "cf 90 00 02 00 00 00 00 00 00 00 00", D::None, 0, "05/24"},
      {"control state without its guard", 0, "cf 5f 00 00 01 00 00 00 00 00 00 00", D::None, 0, "05/24"},
      {"control state 5", 0, "cf 5f 55 aa 05 00 00 00 00 00 00 00", D::None, 0, "05/24"},
      {"data protection with wrong guard bytes", 0, "cf 39 00 00 00 00 00 00 00 00 00 00", D::None, 0, "05/24"},
      {"capture while the sensor is off", 0, "cf 20 06 00 84 fc 70 d0 41 00", D::In, 3072, "02/04"},
      {"frame-buffer read while the sensor is off", 0, "cf 21 00 00 00 06", D::In, 3072, "02/04"},
      {"ATA identify to the wrong drive", 0, "df 10 00 02 00 00 00 00 00 00 b0 ec", D::In, 512, "05/24"},
      {"bridge register at another address", 0, "df 10 00 00 01 00 72 10 00 00 00 fd", D::In, 1, "05/24"},
      {"configuration block of 64 bytes", 0, "df 10 00 00 40 00 00 00 00 00 00 fa", D::In, 64, "05/24"},
      {"firmware version with a wrong second byte", 0, "e0 f5 e7 00 00 00 00 00 00 00 00 00", D::In, 12, "05/24"},
      {"write to the CD-ROM", 1, "2a 00 00 00 00 00 00 00 01 00", D::Out, 2048, "07/27"},
      {"read past the Public disk", 0, "28 00 00 02 80 00 00 00 01 00", D::In, 512, "05/21"},
      {"flash command of another family", 0, "ff 05 00 00 00 00 00 00 00 00 00 00", D::In, 1, "05/20"},
      {"nonzero byte past the command's length", 0, "cf 41 00 00 00 00 00 00 00 00 00 00 01", D::In, 4, "05/24"},
  };
  // Every refusal must report CHECK CONDITION (status 2) with zero bytes moved, whatever the
  // direction or buffer length.
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = Send(*device, c.lun, c.cdb, c.direction, c.length);
    EXPECT_EQ(answer.outcome.scsiStatus, 2);
    EXPECT_EQ(answer.SenseText(), c.sense);
    EXPECT_EQ(answer.outcome.bytesTransferred, 0u);
  }
  // The last failure is there for REQUEST SENSE, and only once.
  ASSERT_FALSE(Send(*device, 0, "cf 99 00 00 00 00", DataDirection::None, 0).Good());
  // An 18-byte REQUEST SENSE returns fixed-format sense (0x70). Key 05 sits in byte 2, additional
  // length 0x0a in byte 7, and ASC 0x20 from the unknown command in byte 12.
  Answer sense = In(*device, "03 00 00 00 12 00", 18);
  ASSERT_TRUE(sense.Good());
  EXPECT_EQ(ToHex(sense.data),
            "700005000000000a0000000020000000"
            "0000");
  // A second REQUEST SENSE finds the key back at 0, so sense is cleared once it has been read.
  EXPECT_EQ(ToHex(In(*device, "03 00 00 00 12 00", 18).data).substr(0, 8), "70000000");
}

TEST_F(ScsiCommands, RawWritesReadBackAndShowThroughThePresentedDisks) {
  std::vector<uint8_t> sectors = Pattern(3 * 512, 1);
  // Three sectors at raw 307,200: the Public disk's first blocks.
  ASSERT_TRUE(Out(*device, "cf 32 00 04 b0 00 00 00 03 00", sectors).Good());
  EXPECT_EQ(In(*device, "cf 31 00 04 b0 00 00 00 03 00", 3 * 512).data, sectors);
  // READ(10) of Public LBA 0 on LUN 0 reaches the same raw sectors.
  EXPECT_EQ(In(*device, "28 00 00 00 00 00 00 00 03 00", 3 * 512, 0).data, sectors);

  // A Public-disk write lands at raw 307,200 + block.
  std::vector<uint8_t> block = Pattern(512, 2);
  // Public LBA 5 appears below as raw 0x4B005 = 307,205.
  ASSERT_TRUE(Out(*device, "2a 00 00 00 00 05 00 00 01 00", block, 0).Good());
  EXPECT_EQ(In(*device, "cf 31 00 04 b0 05 00 00 01 00", 512).data, block);

  // A count of zero moves nothing and succeeds.
  EXPECT_TRUE(Out(*device, "cf 32 00 00 00 28 00 00 00 00", {}).Good());
  EXPECT_TRUE(None(*device, "cf 32 00 00 00 28 00 00 00 00").Good());

  // CD-ROM block 16 is raw sectors 102,464..102,467.
  std::vector<uint8_t> cdBlock = Pattern(2048, 3);
  // Four 512-byte raw sectors from 0x19040 = 102,464 fill one 2048-byte CD-ROM block.
  ASSERT_TRUE(Out(*device, "cf 32 00 01 90 40 00 00 04 00", cdBlock).Good());
  EXPECT_EQ(In(*device, "28 00 00 00 00 10 00 00 01 00", 2048, 1).data, cdBlock);
}

TEST_F(ScsiCommands, SizeMarkerSplitsTheUsableSpaceIntoPublicAndSecurity) {
  WriteSizeMarker(81920);
  EXPECT_EQ(device->PublicSectors(), 81920u);
  EXPECT_EQ(device->SecuritySectors(), kUsable - 81920);
  // Last LBA 0x13FFF = 81,919, so the Public disk now has exactly the marker's 81,920 blocks.
  EXPECT_EQ(ToHex(In(*device, "25 00 00 00 00 00 00 00 00 00", 8).data), "00013fff00000200");

  // A marker without its tag, or larger than the usable space, is not one.
  WriteSizeMarker(81920, "5a493336");
  EXPECT_EQ(device->PublicSectors(), kUsable);
  // One sector more than kUsable is rejected the same way and leaves no Security space.
  WriteSizeMarker(static_cast<uint32_t>(kUsable + 1));
  EXPECT_EQ(device->PublicSectors(), kUsable);
  EXPECT_EQ(device->SecuritySectors(), 0u);
}

TEST_F(ScsiCommands, MediaModeSwapsTheSecondUnitAndTheLoginState) {
  WriteSizeMarker(81920);
  std::vector<uint8_t> securityFirst = Pattern(512, 9);
  // The Security disk starts at raw 307,200 + 81,920 = 389,120 (0x5F000).
  ASSERT_TRUE(Out(*device, "cf 32 00 05 f0 00 00 00 01 00", securityFirst).Good());
  // The generation is sampled before the switch so the test can tell whether the presentation
  // changed.
  uint64_t generation = device->PresentationGeneration();

  // Mode 0xAA replaces the CD-ROM on unit 1 with the Security disk, whose blocks are the usable
  // space minus the Public part.
  ASSERT_TRUE(None(*device, "cf 30 aa 00 00 00").Good());
  EXPECT_GT(device->PresentationGeneration(), generation);
  std::vector<PresentedUnit> units = device->Presentation();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[1].kind, UnitKind::Disk);
  EXPECT_EQ(units[1].blockSize, 512u);
  EXPECT_EQ(units[1].blockCount, kUsable - 81920);
  EXPECT_EQ(ToHex(In(*device, "cf 41 00 00 00 00 00 00 00 00 00 00", 4).data), "aaaa0000");
  // Peripheral type 0 means a direct-access disk, where the CD-ROM unit answers 05.
  EXPECT_EQ(In(*device, "12 00 00 00 50 00", 80, 1).data[0], 0x00);
  // Security LBA 0 is raw 389,120, so this returns the sector written above.
  EXPECT_EQ(In(*device, "28 00 00 00 00 00 00 00 01 00", 512, 1).data, securityFirst);

  // The same mode again changes nothing; 0x55 goes back to the CD-ROM.
  generation = device->PresentationGeneration();
  ASSERT_TRUE(None(*device, "cf 30 aa 00 00 00").Good());
  EXPECT_EQ(device->PresentationGeneration(), generation);
  ASSERT_TRUE(None(*device, "cf 30 55 00 00 00").Good());
  EXPECT_GT(device->PresentationGeneration(), generation);
  EXPECT_EQ(device->Presentation()[1].kind, UnitKind::CdRom);
  EXPECT_EQ(ToHex(In(*device, "cf 41 00 00 00 00 00 00 00 00 00 00", 4).data), "55550000");
}

TEST_F(ScsiCommands, ApplicationDiskIsPresentedAsA512ByteDisk) {
  DeviceSettings settings = DeviceSettings::Defaults(kTestCapacity);
  settings.firstArea = FirstAreaKind::ApplicationDisk;
  Make(settings);
  PresentedUnit unit = device->Presentation()[1];
  EXPECT_EQ(unit.kind, UnitKind::Disk);
  // 204,800 = 307,200 - 102,400: the whole first area counted in 512-byte blocks rather than
  // 2048-byte ones.
  EXPECT_EQ(unit.blockCount, 204800u);
  EXPECT_EQ(In(*device, "12 00 00 00 50 00", 80, 1).data[0], 0x00);
  std::vector<uint8_t> block = Pattern(512, 4);
  ASSERT_TRUE(Out(*device, "2a 00 00 00 00 01 00 00 01 00", block, 1).Good());
  // Application-disk block 1 lands at raw 0x19001 = 102,401, the same base the CD-ROM uses.
  EXPECT_EQ(In(*device, "cf 31 00 01 90 01 00 00 01 00", 512).data, block);
}

TEST_F(ScsiCommands, CdRomSizeComesFromTheVolumeDescriptor) {
  std::vector<uint8_t> descriptor(512, 0);
  descriptor[0] = 1;
  // Standard ISO 9660 volume descriptor header: type 1 followed by the "CD001" identifier.
  std::copy_n("CD001", 5, descriptor.begin() + 1);
  descriptor[80] = 0xB8;  // 184 blocks
  // Only the first 512 bytes of CD block 16 (raw 102,464) are written, which is enough to reach
  // offset 80.
  ASSERT_TRUE(Out(*device, "cf 32 00 01 90 40 00 00 01 00", descriptor).Good());
  // 184 blocks give last LBA 183 = 0xB7, reported with the 2048-byte block size.
  EXPECT_EQ(ToHex(In(*device, "25 00 00 00 00 00 00 00 00 00", 8, 1).data), "000000b700000800");
}

struct IdentifyCase {
  uint64_t capacity;
  bool ata48;
  uint8_t bridgeRegister;
  const char* cdb;
  const char* words60to61;  // little-endian bytes
  bool word83bit10;
  const char* words100to103;
};

TEST_F(ScsiCommands, AtaIdentifyReportsCapacityIn28And48BitWords) {
  const IdentifyCase cases[] = {
      {kTestCapacity, false, 0x04, "df 10 00 02 00 00 00 00 00 00 a0 ec", "00300700", false, "0000000000000000"},
      {kTestCapacity, true, 0x40, "df 10 00 02 00 00 00 00 00 00 b0 ec", "00300700", true, "0030070000000000"},
      {0x12345678, true, 0x00, "df 10 00 02 00 00 00 00 00 00 00 ec", "ffffff0f", true, "7856341200000000"},
  };
  for (const IdentifyCase& c : cases) {
    SCOPED_TRACE(c.cdb);
    DeviceSettings settings = DeviceSettings::Defaults(c.capacity);
    settings.ata48Bit = c.ata48;
    settings.bridgeRegister = c.bridgeRegister;
    Make(settings);
    Answer answer = In(*device, c.cdb, 512);
    ASSERT_TRUE(answer.Good()) << answer.SenseText();
    std::string hex = ToHex(answer.data);
    // Word n starts at byte 2n, that is hex offset 4n: word 60 is at offset 240 and word 100 at
    // offset 400. Bit 10 of word 83 is bit 2 of its high byte, 167.
    EXPECT_EQ(hex.substr(240, 8), c.words60to61);
    EXPECT_EQ((answer.data[167] & 0x04) != 0, c.word83bit10);
    EXPECT_EQ(hex.substr(400, 16), c.words100to103);
    // The model string reads in order once each word's bytes are swapped.
    std::string model;
    // Words 27..41 (bytes 54..83) hold 30 model characters, the high byte of each word first.
    for (int i = 54; i < 84; i += 2)
      model += {static_cast<char>(answer.data[i + 1]), static_cast<char>(answer.data[i])};
    EXPECT_EQ(model, "KVR RX720 FLASH               ");
  }
}

TEST_F(ScsiCommands, ConfigurationBlockWritesPersistAndSetIdsAndSerial) {
  std::vector<uint8_t> block = In(*device, "df 10 00 00 80 00 00 00 00 00 00 fa", 128).data;
  // Bytes 0..3 hold the vendor and product IDs little-endian: 34 12 is 0x1234 and 78 56 is 0x5678.
  block[0] = 0x34;
  block[1] = 0x12;
  block[2] = 0x78;
  block[3] = 0x56;
  // Serial descriptor "F21": length 8, type 3, UTF-16.
  const uint8_t serial[] = {8, 3, 'F', 0, '2', 0, '1', 0};
  std::copy(serial, serial + 8, block.begin() + 96);
  // Writes use df 00 … fb, where the read uses df 10 … fa. Reopen() then shows the block persists
  // and drives the IDs and serial.
  ASSERT_TRUE(Out(*device, "df 00 00 00 80 00 00 00 00 00 00 fb", block).Good());
  Reopen();
  EXPECT_EQ(In(*device, "df 10 00 00 80 00 00 00 00 00 00 fa", 128).data, block);
  EXPECT_EQ(device->VendorId(), 0x1234);
  EXPECT_EQ(device->ProductId(), 0x5678);
  EXPECT_EQ(device->SerialText(), "F21");

  // Without the JM signature the bridge falls back to its own identity.
  block[127] = 0;
  ASSERT_TRUE(Out(*device, "df 00 00 00 80 00 00 00 00 00 00 fb", block).Good());
  EXPECT_EQ(device->VendorId(), 0x152D);
  EXPECT_EQ(device->ProductId(), 0x2339);
  EXPECT_EQ(device->SerialText(), device->Settings().serialText);
}

TEST_F(ScsiCommands, InquiryMarksKindSixBridges) {
  DeviceSettings settings = DeviceSettings::Defaults(kTestCapacity);
  settings.bridgeKind = 6;
  settings.threeBitPixels = true;
  settings.flashChip = FlashChip::Parallel5555;
  Make(settings);
  EXPECT_EQ(In(*device, "12 00 00 00 2c 00 00 00 00 00", 44).data[39], '6');
}

TEST_F(ScsiCommands, SensorPowerControlStateAndProtectionAreKeptInTheState) {
  // Each command below changes one State() field. Reopen() shows all four are stored, and the last
  // command shows power can be switched off again.
  ASSERT_TRUE(None(*device, "cf 90 00 01 00 00 00 00 00 00 00 00").Good());
  ASSERT_TRUE(None(*device, "cf 5f 55 aa 03 00 00 00 00 00 00 00").Good());
  ASSERT_TRUE(None(*device, "cf 39 33 59 00 00 00 00 00 00 00 00").Good());
  ASSERT_TRUE(None(*device, "cf 30 aa 00 00 00").Good());
  Reopen();
  EXPECT_TRUE(device->State().sensorPowered);
  EXPECT_EQ(device->State().controlState, 3);
  EXPECT_TRUE(device->State().dataProtected);
  EXPECT_EQ(device->State().mediaMode, 0xAA);
  ASSERT_TRUE(None(*device, "cf 90 00 00 00 00 00 00 00 00 00 00").Good());
  EXPECT_FALSE(device->State().sensorPowered);
}

}  // namespace
}  // namespace kvr::emulator::test

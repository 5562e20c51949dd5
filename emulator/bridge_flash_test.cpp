/*
 * Drives the emulated device's flash through the DeviceTest fixture. In, Out and None each send
 * one FF 04 command block written as hex, and the fixture's clock is advanced by exactly each busy
 * duration. As the expectations show, a busy chip answers with sense 02/04 and a refused command
 * with 05/24. The serial tests cover block erase, bit-clearing writes, persistence across Reopen
 * and malformed blocks. The parallel tests rebuild the device as a kind-6 bridge with a parallel
 * chip to check the chip-erase sequence and the unlock addresses each chip accepts.
 */
#include "emulator/bridge_flash.h"

#include <gtest/gtest.h>

#include "emulator/emulator_test_support.h"

namespace kvr::emulator::test {
namespace {

using kvr::testing::FromHex;
using kvr::testing::ToHex;

// Serial status is sub-code 12 with a one-byte answer; parallel status at 525 is sub-code 00 with
// four bytes.
const char* const kSerialStatus = "ff 04 12 00 00 00 00 00 00 00 00 00";
const char* const kParallelStatus = "ff 04 00 00 00 00 00 00 00 00 00 00";

class SerialFlash : public DeviceTest {};

TEST_F(SerialFlash, EraseWriteAndReadBackLikeTheRealChip) {
  EXPECT_EQ(ToHex(In(*device, "ff 04 15 04 00 00 00 00 00 00 00 00", 4).data), "4b561000");
  EXPECT_EQ(ToHex(In(*device, kSerialStatus, 1).data), "00");

  // Old contents in both 32 KB blocks.
  std::vector<uint8_t> old = Pattern(512, 1), image = Pattern(512, 2);
  const char* const block0 = "ff 04 10 00 00 00 00 00 00 00 00 00";
  // Address bytes 00 80 00 give 0x8000, the start of the second 32 KB erase block.
  const char* const block64 = "ff 04 10 00 80 00 00 00 00 00 00 00";
  ASSERT_TRUE(Out(*device, "ff 04 11 00 00 00 00 00 00 00 00 00", old).Good());
  // Each write leaves the chip busy, so the clock must move before the next command.
  clock.Advance(BridgeFlash::kBlockWriteMicroseconds);
  ASSERT_TRUE(Out(*device, "ff 04 11 00 80 00 00 00 00 00 00 00", old).Good());
  clock.Advance(BridgeFlash::kBlockWriteMicroseconds);

  // Erasing the block at 0 leaves the one at 32 KB; the chip is busy meanwhile.
  ASSERT_TRUE(None(*device, "ff 04 14 00 00 00 00 00 00 00 00 00").Good());
  EXPECT_EQ(ToHex(In(*device, kSerialStatus, 1).data), "01");
  // A read during the erase is answered busy rather than refused.
  EXPECT_EQ(In(*device, block0, 512).SenseText(), "02/04");
  clock.Advance(BridgeFlash::kEraseMicroseconds);
  EXPECT_EQ(ToHex(In(*device, kSerialStatus, 1).data), "00");
  EXPECT_EQ(In(*device, block0, 512).data, std::vector<uint8_t>(512, 0xFF));
  EXPECT_EQ(In(*device, block64, 512).data, old);

  ASSERT_TRUE(Out(*device, "ff 04 11 00 00 00 00 00 00 00 00 00", image).Good());
  EXPECT_EQ(ToHex(In(*device, kSerialStatus, 1).data), "01");
  clock.Advance(BridgeFlash::kBlockWriteMicroseconds);
  EXPECT_EQ(In(*device, block0, 512).data, image);

  // Writing over old contents without an erase only clears bits.
  std::vector<uint8_t> anded(512);
  // This is the expected result of writing image over old without an erase, byte by byte.
  for (size_t i = 0; i < 512; ++i) anded[i] = old[i] & image[i];
  ASSERT_TRUE(Out(*device, "ff 04 11 00 80 00 00 00 00 00 00 00", image).Good());
  clock.Advance(BridgeFlash::kBlockWriteMicroseconds);
  EXPECT_EQ(In(*device, block64, 512).data, anded);

  // The contents survive a restart.
  Reopen();
  EXPECT_EQ(In(*device, block0, 512).data, image);
  EXPECT_EQ(In(*device, block64, 512).data, anded);
}

TEST_F(SerialFlash, RefusesMalformedCommands) {
  // 00 01 00 is address 256, which is not a multiple of 512. 01 00 00 is 65536, past the end.
  // Selector 05 is not 04, and 13 is not a known sub-code.
  const char* refused[] = {
      "ff 04 11 00 01 00 00 00 00 00 00 00",  // write not on a 512-byte boundary
      "ff 04 11 01 00 00 00 00 00 00 00 00",  // write beyond 64 KB
      "ff 04 15 05 00 00 00 00 00 00 00 00",  // information with another selector
      "ff 04 13 00 00 00 00 00 00 00 00 00",  // unknown
  };
  for (const char* cdb : refused) {
    SCOPED_TRACE(cdb);
    EXPECT_EQ(Out(*device, cdb, std::vector<uint8_t>(512, 0)).SenseText(), "05/24");
  }
  // 00 ff 00 is 0xFF00, which is 65280, and 65280 + 512 is more than 65536.
  EXPECT_EQ(In(*device, "ff 04 10 00 ff 00 00 00 00 00 00 00", 512).SenseText(), "05/24");  // read past the end
}

class ParallelFlash : public DeviceTest {
 protected:
  // Validate accepts kind 6 only with three-bit pixels and a parallel chip, so all three are set
  // together.
  void MakeKind6(FlashChip chip) {
    DeviceSettings settings = DeviceSettings::Defaults(kTestCapacity);
    settings.bridgeKind = 6;
    settings.threeBitPixels = true;
    settings.flashChip = chip;
    Make(settings);
  }
  // The clock is not advanced, so the chip is still busy after the start step.
  void EraseChip() {
    ASSERT_TRUE(None(*device, "ff 04 05 00 00 00 00 00 00 00 00 00").Good());
    ASSERT_TRUE(Out(*device, "ff 04 04 00 00 00 00 00 00 00 00 00", kEraseSequence).Good());
    ASSERT_TRUE(None(*device, "ff 04 01 00 00 00 00 00 00 00 00 00").Good());
  }
  // Six little-endian addresses (5555, 2AAA and so on), then the six data bytes.
  const std::vector<uint8_t> kEraseSequence = FromHex("55 55 AA 2A 55 55 55 55 AA 2A 55 55 AA 55 80 AA 55 10");
};

TEST_F(ParallelFlash, ChipEraseNeedsPreparationAndTheExactSequence) {
  MakeKind6(FlashChip::Parallel5555);
  std::vector<uint8_t> image = Pattern(65536, 4);
  ASSERT_TRUE(Out(*device, "ff 04 02 55 55 aa 2a 55 55 aa 55 a0", image).Good());
  clock.Advance(BridgeFlash::kImageProgramMicroseconds);

  // Out of order, or with a wrong byte, nothing is erased.
  EXPECT_FALSE(Out(*device, "ff 04 04 00 00 00 00 00 00 00 00 00", kEraseSequence).Good());
  std::vector<uint8_t> wrong = kEraseSequence;
  // The last data byte becomes 0x30 instead of 0x10.
  wrong[17] = 0x30;
  ASSERT_TRUE(None(*device, "ff 04 05 00 00 00 00 00 00 00 00 00").Good());
  EXPECT_FALSE(Out(*device, "ff 04 04 00 00 00 00 00 00 00 00 00", wrong).Good());
  // The refused unlock left the step at Idle, so the start is refused too.
  EXPECT_FALSE(None(*device, "ff 04 01 00 00 00 00 00 00 00 00 00").Good());
  EXPECT_EQ(In(*device, "ff 04 03 00 00 00 00 00 00 00 00 00", 65536).data, image);

  EraseChip();
  // Bit 7 of the first status byte marks the chip busy.
  EXPECT_EQ(ToHex(In(*device, kParallelStatus, 4).data), "80000000");
  clock.Advance(BridgeFlash::kChipEraseMicroseconds);
  EXPECT_EQ(ToHex(In(*device, kParallelStatus, 4).data), "00000000");
  EXPECT_EQ(In(*device, "ff 04 03 00 00 00 00 00 00 00 00 00", 65536).data, std::vector<uint8_t>(65536, 0xFF));
}

struct ProgramCase {
  FlashChip chip;
  const char* cdb;
  bool accepted;
};

TEST_F(ParallelFlash, ProgramsTheWholeImageWithTheUnlockItsChipDecodes) {
  // For Parallel5555, the short 0555/02AA form fails and so does data byte 80 in place of A0;
  // Parallel555 accepts both address forms.
  const ProgramCase cases[] = {
      {FlashChip::Parallel5555, "ff 04 02 55 55 aa 2a 55 55 aa 55 a0", true},
      {FlashChip::Parallel5555, "ff 04 02 55 05 aa 02 55 05 aa 55 a0", false},
      {FlashChip::Parallel555, "ff 04 02 55 05 aa 02 55 05 aa 55 a0", true},
      {FlashChip::Parallel555, "ff 04 02 55 55 aa 2a 55 55 aa 55 a0", true},
      {FlashChip::Parallel5555, "ff 04 02 55 55 aa 2a 55 55 aa 55 80", false},
  };
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.cdb);
    MakeKind6(c.chip);
    EraseChip();
    clock.Advance(BridgeFlash::kChipEraseMicroseconds);
    std::vector<uint8_t> image = Pattern(65536, 5);
    EXPECT_EQ(Out(*device, c.cdb, image).Good(), c.accepted);
    clock.Advance(BridgeFlash::kImageProgramMicroseconds);
    // Read back in 1 KB pieces at 16-bit little-endian addresses.
    Answer piece = In(*device, "ff 04 03 00 fc 00 00 00 00 00 00 00", 1024);
    std::vector<uint8_t> expected =
        c.accepted ? std::vector<uint8_t>(image.end() - 1024, image.end()) : std::vector<uint8_t>(1024, 0xFF);
    EXPECT_EQ(piece.data, expected);
  }
}

}  // namespace
}  // namespace kvr::emulator::test

/*
 * Tests the fault rules end to end. Each test plants rules in the emulated device through their
 * text form, then sends SCSI commands and control requests and checks the status, sense, byte
 * count or unplugging each fault causes. A rule is used up as it fires, so the order of commands
 * within a test decides which of them are hit.
 */
#include "emulator/fault_injection.h"

#include <gtest/gtest.h>

#include "emulator/emulator_test_support.h"

namespace kvr::emulator::test {
namespace {

using kvr::testing::ToHex;

// A raw read (CF 31) of sector 0x28 with a count of 1 in bytes 7 and 8, so it moves 512 bytes in.
const char* const kRawRead = "cf 31 00 00 00 28 00 00 01 00";

class Faults : public DeviceTest {
 protected:
  // If the text does not parse, ASSERT_TRUE returns from this helper with the parser's reason, and
  // nothing is added to the device.
  void Plant(const std::string& text) {
    FaultRule rule;
    std::string error;
    ASSERT_TRUE(FaultRule::Parse(text, &rule, &error)) << error;
    device->Faults().Add(rule);
  }
};

TEST_F(Faults, NextCommandsOfAKindFailThenPass) {
  Plant("scsi=CF31:fail:2");
  // CF 41 does not begin with CF 31, so this command neither matches the rule nor uses any of its
  // count.
  EXPECT_TRUE(In(*device, "cf 41 00 00 00 00 00 00 00 00 00 00", 4).Good());  // another kind passes
  EXPECT_EQ(In(*device, kRawRead, 512).SenseText(), "04/44");
  EXPECT_EQ(In(*device, kRawRead, 512).SenseText(), "04/44");
  // The two failures used up the rule's count of 2, so the rule is removed: this read passes and
  // the rule list is empty.
  EXPECT_TRUE(In(*device, kRawRead, 512).Good());
  EXPECT_TRUE(device->Faults().Rules().empty());
}

TEST_F(Faults, ShortAnswersMoveHalfTheData) {
  Plant("scsi=CF31:short");
  Plant("usb=CF40:short");
  // The short fault halves the 512-byte read to 256. The control request's value word is CF40
  // (bytes 40 cf, low byte first) and its length is 2, so only 1 byte moves.
  EXPECT_EQ(In(*device, kRawRead, 512).outcome.bytesTransferred, 256u);
  EXPECT_EQ(Control(*device, "800640cf00000200").bytesTransferred, 1);
  // Each rule had a count of 1 and is spent, so this same read moves all 512 bytes.
  EXPECT_EQ(In(*device, kRawRead, 512).outcome.bytesTransferred, 512u);
}

TEST_F(Faults, DeviceVanishesAtTheChosenCommand) {
  // A skip of 2 lets the next two commands of any kind pass. The third command finds the device
  // gone, and so does every later command until Plug, with no rule involved.
  Plant("any:vanish:1:2");  // the third command of any kind
  uint64_t generation = device->PresentationGeneration();
  ASSERT_TRUE(None(*device, "cf 30 aa 00 00 00").Good());
  ASSERT_TRUE(In(*device, kRawRead, 512).Good());
  Answer gone = In(*device, kRawRead, 512);
  EXPECT_TRUE(gone.outcome.deviceGone);
  EXPECT_FALSE(device->PluggedIn());
  EXPECT_TRUE(device->Presentation().empty());
  EXPECT_GT(device->PresentationGeneration(), generation);
  EXPECT_TRUE(Control(*device, "800640cf00000200").deviceGone);

  // Plugged in again it starts logged out.
  device->Plug();
  // Login state 55 55 means the Security disk is not presented, so unplugging dropped the media
  // mode.
  EXPECT_EQ(ToHex(In(*device, "cf 41 00 00 00 00 00 00 00 00 00 00", 4).data), "55550000");
  EXPECT_EQ(device->Presentation().size(), 2u);
}

TEST_F(Faults, UsbStallsMatchTheValueWord) {
  Plant("usb=CF21:fail");
  // The value word CF20 does not match CF21, so this zero-length request passes with 0 bytes.
  EXPECT_EQ(Control(*device, "800620cf00000000").bytesTransferred, 0);
  // A stall is reported as -1. This spends the rule, so the same request then moves its full 512
  // bytes (length 0x0200).
  EXPECT_EQ(Control(*device, "800621cf28000002").bytesTransferred, -1);
  EXPECT_EQ(Control(*device, "800621cf28000002").bytesTransferred, 512);
}

TEST(FaultRuleText, ParsesAndRefuses) {
  FaultRule rule;
  std::string error;
  ASSERT_TRUE(FaultRule::Parse("scsi=CF31:short:3:1", &rule, &error));
  // Describe always writes count and skip, so parsing the full form gives back the same text. The
  // next case shows the defaults 1 and 0 being filled in.
  EXPECT_EQ(rule.Describe(), "scsi=CF31:short:3:1");
  ASSERT_TRUE(FaultRule::Parse("usb=CF21:vanish", &rule, &error));
  EXPECT_EQ(rule.Describe(), "usb=CF21:vanish:1:0");
  // Each of these texts breaks the grammar in one place: the action is missing, the hex is
  // malformed, the target or action is unknown, the count is not a number, or there is one field
  // too many.
  for (const char* bad :
       {"scsi", "scsi=C:fail", "usb=CF:fail", "disk:fail", "any:explode", "any:fail:x", "any:fail:1:2:3"}) {
    EXPECT_FALSE(FaultRule::Parse(bad, &rule, &error)) << bad;
  }
}

}  // namespace
}  // namespace kvr::emulator::test

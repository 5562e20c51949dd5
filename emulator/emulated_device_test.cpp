/*
 * Tests how the emulated device presents itself to a host: its logical units and how they change
 * when it is unplugged and plugged back in, and its USB identity as seen through its accessors, a
 * SCSI command and a string-descriptor control request. Each test starts from the fresh device
 * that DeviceTest makes.
 */
#include "emulator/emulated_device.h"

#include <gtest/gtest.h>

#include "emulator/emulator_test_support.h"

namespace kvr::emulator::test {
namespace {

class Presentation : public DeviceTest {};

TEST_F(Presentation, UnplugAndReplugAreSeenAsUnitsLeavingAndArriving) {
  ASSERT_TRUE(None(*device, "cf 30 aa 00 00 00").Good());
  ASSERT_TRUE(None(*device, "cf 90 00 01 00 00 00 00 00 00 00 00").Good());
  // Unplug and Plug each move the generation on, so after both it must be more than one step past
  // this value.
  uint64_t generation = device->PresentationGeneration();
  device->Unplug();
  EXPECT_FALSE(device->PluggedIn());
  EXPECT_TRUE(device->Presentation().empty());
  // While unplugged, a command is not answered with a SCSI status but reported as the device being
  // gone.
  EXPECT_TRUE(None(*device, "00 00 00 00 00 00").outcome.deviceGone);
  device->Plug();
  EXPECT_GT(device->PresentationGeneration(), generation + 1);
  // A power cycle: logged out, sensor off.
  EXPECT_EQ(device->State().mediaMode, 0x55);
  EXPECT_FALSE(device->State().sensorPowered);
  std::vector<PresentedUnit> units = device->Presentation();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].lun, 0);
  EXPECT_EQ(units[1].kind, UnitKind::CdRom);
  EXPECT_EQ(units[1].blockSize, 2048u);
}

TEST_F(Presentation, IdentityOfTheUsbDevice) {
  EXPECT_EQ(device->VendorId(), 0x152D);
  EXPECT_EQ(device->ProductId(), 0x2339);
  EXPECT_EQ(device->SerialText(), "KVR000000001");
  EXPECT_EQ(device->Speed(), UsbSpeed::High);
  EXPECT_TRUE(None(*device, "00 00 00 00 00 00", 0).Good());
  // The string descriptor carries the same serial.
  std::vector<uint8_t> data;
  // Setup bytes in USB order: 0x80 device-to-host, request 6 GET_DESCRIPTOR, value 0x0303 (string
  // descriptor 3), index 0, length 32. The 12-character serial gives 2 header bytes plus 12 UTF-16
  // units of 2 bytes, so 26 bytes.
  Control(*device, "8006030300002000", &data);
  ASSERT_EQ(data.size(), 26u);
  EXPECT_EQ(data[0], 26);
  EXPECT_EQ(data[2], 'K');
}

}  // namespace
}  // namespace kvr::emulator::test

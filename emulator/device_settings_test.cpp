/*
 * Checks that device settings survive the key=value text form and that impossible values or
 * missing keys are refused with a message. It also checks that a device folder keeps its state
 * when the device is closed and opened again, and that a second Create on the same folder fails.
 * The device test uses a manual clock and commands from the test support helpers.
 */
#include "emulator/device_settings.h"

#include <gtest/gtest.h>

#include "emulator/emulator_test_support.h"

namespace kvr::emulator::test {
namespace {

// Every field is moved off its default so the round trip proves each key is written and read. The
// two bytes of device_state are written as hex ("0201"). The firmware version is written as
// major.minor in decimal, so minor 11 gives "2.11".
TEST(DeviceSettings, SurviveTheTextFormat) {
  DeviceSettings settings = DeviceSettings::Defaults(8000000);
  settings.bridgeKind = 6;
  settings.threeBitPixels = true;
  settings.flashChip = FlashChip::Parallel555;
  settings.firstArea = FirstAreaKind::ApplicationDisk;
  settings.deviceState = {2, 1};
  settings.speed = UsbSpeed::Full;
  settings.serialText = "ABC123";
  settings.firmwareMajor = 2;
  settings.firmwareMinor = 11;
  settings.framesPerSecond = 812.5;
  DeviceSettings read;
  std::string error;
  ASSERT_TRUE(DeviceSettings::FromKeyValues(settings.ToKeyValues(), &read, &error)) << error;
  EXPECT_EQ(read.ToKeyValues(), settings.ToKeyValues());
  EXPECT_EQ(settings.ToKeyValues().at("device_state"), "0201");
  EXPECT_EQ(settings.ToKeyValues().at("firmware_version"), "2.11");
}

// Bridge kind 6 with three_bit_pixels and a parallel flash is accepted above. Here
// three_bit_pixels=1 and parallel-5555 are refused, so those values are judged against the other
// default settings and not alone.
TEST(DeviceSettings, RefuseWhatNoDeviceCouldBe) {
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"capacity_sectors", "307200"},  {"bridge_kind", "7"},       {"sensor_model", "722"},
      {"first_area", "floppy"},        {"device_state", "01"},     {"usb_speed", "super"},
      {"flash_chip", "parallel-5555"}, {"three_bit_pixels", "2"},  {"three_bit_pixels", "1"},
      {"firmware_version", "1"},       {"frames_per_second", "0"}, {"serial_text", ""},
      {"bridge_register", "zz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Fresh defaults for each case, so exactly one key is wrong at a time.
    KeyValues values = DeviceSettings::Defaults(500000).ToKeyValues();
    values[c.key] = c.value;
    DeviceSettings read;
    std::string error;
    EXPECT_FALSE(DeviceSettings::FromKeyValues(values, &read, &error));
    EXPECT_FALSE(error.empty());
  }
  KeyValues missing = DeviceSettings::Defaults(500000).ToKeyValues();
  missing.erase("sensor_model");
  DeviceSettings read;
  std::string error;
  EXPECT_FALSE(DeviceSettings::FromKeyValues(missing, &read, &error));
  // A missing key must give this exact message, not just any error.
  EXPECT_EQ(error, "missing setting sensor_model");
}

TEST(DeviceFolder, KeepsStateAcrossRestartsAndRefusesToBeMadeTwice) {
  TemporaryFolder folder;
  std::string path = folder.Path() + "/device", error;
  ManualClock clock;
  {
    auto device = EmulatedDevice::Create(path, DeviceSettings::Defaults(kTestCapacity), &error, &clock);
    ASSERT_TRUE(device) << error;
    ASSERT_TRUE(None(*device, "cf 30 aa 00 00 00").Good());
    ASSERT_TRUE(Out(*device, "cf 32 00 00 00 28 00 00 01 00", Pattern(512, 1)).Good());
  }
  // settings.txt is already in the folder, so Create must refuse rather than overwrite the device.
  EXPECT_FALSE(EmulatedDevice::Create(path, DeviceSettings::Defaults(kTestCapacity), &error, &clock));
  EXPECT_NE(error.find("already holds a device"), std::string::npos);
  auto device = EmulatedDevice::Open(path, &error, &clock);
  ASSERT_TRUE(device) << error;
  // The media mode set by the first command and the sector written to the medium must both come
  // back from the folder alone.
  EXPECT_EQ(device->State().mediaMode, 0xAA);
  EXPECT_EQ(In(*device, "cf 31 00 00 00 28 00 00 01 00", 512).data, Pattern(512, 1));
  EXPECT_FALSE(EmulatedDevice::Open(folder.Path() + "/nothing", &error, &clock));
}

}  // namespace
}  // namespace kvr::emulator::test

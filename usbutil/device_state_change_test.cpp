#include "kvrusb_exports.h"
#include "testing/kvrusb_test_pc.h"

namespace kvr::usbutil::test {
namespace {

using platform::DeviceStateChange;
using platform::sim::UserKind;
using platform::sim::WindowsRelease;

constexpr const char* kDeviceKey = "USB\\VID_152D&PID_2339";

class DeviceStateChanges : public KvrusbOnVirtualPc {
 protected:
  int PresentUsbInterfaces() {
    PathBuffer paths[16];
    return GetVidPidDevicePath(paths);
  }
};

TEST_F(DeviceStateChanges, DisableAndEnableTheMatchingDevice) {
  PlugDevice(2);
  ASSERT_EQ(PresentUsbInterfaces(), 1);
  EXPECT_EQ(DisableUsbDevice(kDeviceKey), 1);
  ASSERT_TRUE(pc.Settle());
  EXPECT_EQ(PresentUsbInterfaces(), 0);
  EXPECT_EQ(GetUSBVidPid(kDeviceKey), 1);  // a disabled device is still present
  EXPECT_EQ(EnableUsbDevice(kDeviceKey), 1);
  ASSERT_TRUE(pc.Settle());
  EXPECT_EQ(PresentUsbInterfaces(), 1);
}

TEST_F(DeviceStateChanges, KeyMatchingRules) {
  PlugDevice(2);
  SpiedPlatform spied(pc);
  struct Case {
    const char* key;
    int32_t result;
  } cases[] = {
      {"USB\\VID_152D&PID_2339", 1},  {"usb\\vid_152d&pid_2339", 0},  // the key is not upper-cased
      {"USB\\VID_152D&PID_2339&", 0},                                 // 22 characters never match
      {"USB\\VID_152D&PID_233", 0},   {"USB\\VID_152D", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetUSBVidPid(c.key), c.result) << c.key;
    spied.devices.changes.clear();
    EXPECT_EQ(DisableEnableUsbDevice(c.key), c.result) << c.key;
    EXPECT_EQ(spied.devices.changes.size(), c.result ? 2u : 0u) << c.key;  // no match, no change
  }
}

TEST_F(DeviceStateChanges, StateCodesFollowTheWindowsVersion) {
  PlugDevice(2);
  struct Case {
    WindowsRelease release;
    DeviceStateChange disable, enable;
  } cases[] = {
      {WindowsRelease::XpSp2, DeviceStateChange::Disable, DeviceStateChange::Enable},
      {WindowsRelease::Win2000, DeviceStateChange::Disable, DeviceStateChange::Enable},
      {WindowsRelease::Win98, DeviceStateChange::PropertyChange, DeviceStateChange::PropertyChange},
      {WindowsRelease::WinMe, DeviceStateChange::PropertyChange, DeviceStateChange::PropertyChange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::sim::ReleaseName(c.release));
    ResetUsbUtilState();
    pc.SetRelease(c.release);
    SpiedPlatform spied(pc);
    // A property change restarts the device: it is back once the machine settled.
    ASSERT_EQ(DisableUsbDevice(kDeviceKey), 1);
    ASSERT_TRUE(pc.Settle());
    ASSERT_EQ(EnableUsbDevice(kDeviceKey), 1);
    ASSERT_TRUE(pc.Settle());
    ASSERT_EQ(DisableEnableUsbDevice(kDeviceKey), 1);
    ASSERT_EQ(spied.devices.changes.size(), 4u);
    EXPECT_EQ(spied.devices.changes[0].second, c.disable);
    EXPECT_EQ(spied.devices.changes[1].second, c.enable);
    EXPECT_EQ(spied.devices.changes[2].second, c.disable);
    EXPECT_EQ(spied.devices.changes[3].second, c.enable);
    EXPECT_EQ(spied.devices.changes[0].first, "USB\\VID_152D&PID_2339\\KVR000000002");
    ASSERT_TRUE(pc.Settle());
  }
}

TEST_F(DeviceStateChanges, RefusedChangeIsReportedAndStillCountsAsMatched) {
  PlugDevice(2);
  pc.SetUser(UserKind::Normal);
  pc.System().ClearDebugLines();
  EXPECT_EQ(DisableEnableUsbDevice(kDeviceKey), 1);
  EXPECT_EQ(DebugLines(),
            (std::vector<std::string>{"SetClassInstallParams DISABLE FAIL !!!", "SetupDiChangeState ENABLE FAIL !!!"}));
}

TEST_F(DeviceStateChanges, UnplugTreatsEveryMatchAndReportsTheLastRequest) {
  PlugDevice(2);
  PlugDevice(5);
  SpiedPlatform spied(pc);
  PathBuffer paths[16];
  ASSERT_EQ(GetVidPidDevicePath(paths), 2);
  // An open handle on the second device vetoes its removal.
  const platform::Handle held = OpenDevice(paths[1]);
  ASSERT_NE(held, platform::kInvalidHandle);
  EXPECT_EQ(UnPlugUsbDevice(kDeviceKey), 0);
  EXPECT_EQ(spied.devices.removals.size(), 2u);
  pc.AsPlatform().storage.CloseHandle(held);
  ASSERT_TRUE(pc.Settle());
  ASSERT_EQ(GetVidPidDevicePath(paths), 1);  // the first one is gone

  spied.devices.removals.clear();
  EXPECT_EQ(UnPlugUsbDevice(kDeviceKey), 1);
  EXPECT_EQ(spied.devices.removals, std::vector<std::string>{"USB\\VID_152D&PID_2339\\KVR000000005"});
  EXPECT_EQ(UnPlugUsbDevice(kDeviceKey), 0);  // nothing left to remove
}

TEST_F(DeviceStateChanges, UnobtainableDeviceSetGivesAsymmetricResults) {
  PlugDevice(2);
  SpiedPlatform spied(pc);
  spied.devices.deviceSetFails = true;
  pc.System().ClearDebugLines();
  EXPECT_EQ(DisableUsbDevice(kDeviceKey), 1);
  EXPECT_EQ(EnableUsbDevice(kDeviceKey), 1);
  EXPECT_EQ(DisableEnableUsbDevice(kDeviceKey), 1);
  EXPECT_EQ(UnPlugUsbDevice(kDeviceKey), 1);
  EXPECT_EQ(GetUSBVidPid(kDeviceKey), 0);
  EXPECT_EQ(DebugLines(), std::vector<std::string>(4, "ERROR - SetupDiGetClassDevs()"));
  EXPECT_TRUE(spied.devices.changes.empty());
}

TEST_F(DeviceStateChanges, UnreadableHardwareIdsAreSkipped) {
  SpiedPlatform spied(pc);
  // Too long for the presence check's 256-byte buffer, and no id at all.
  spied.devices.extraDevices = {{"USB\\VID_152D&PID_2339\\LONG", std::string(kDeviceKey) + std::string(300, 'X')},
                                {"USB\\VID_152D&PID_2339\\NONE", ""}};
  pc.System().ClearDebugLines();
  EXPECT_EQ(GetUSBVidPid(kDeviceKey), 0);
  EXPECT_EQ(DebugLines(), std::vector<std::string>(2, "SetupDiGetDeviceRegistryProperty ERROR"));
  // The state changes read into 2,048 bytes: the long id fits there.
  EXPECT_EQ(DisableUsbDevice(kDeviceKey), 1);
  ASSERT_EQ(spied.devices.changes.size(), 1u);
  EXPECT_EQ(spied.devices.changes[0].first, "USB\\VID_152D&PID_2339\\LONG");

  // An id too long for 2,048 bytes skips its device but enlarges the buffer
  // for the next one.
  const std::string huge = std::string(kDeviceKey) + std::string(2100, 'X');
  spied.devices.extraDevices = {{"USB\\VID_152D&PID_2339\\HUGE1", huge}, {"USB\\VID_152D&PID_2339\\HUGE2", huge}};
  spied.devices.changes.clear();
  EXPECT_EQ(DisableUsbDevice(kDeviceKey), 1);
  ASSERT_EQ(spied.devices.changes.size(), 1u);
  EXPECT_EQ(spied.devices.changes[0].first, "USB\\VID_152D&PID_2339\\HUGE2");
}

}  // namespace
}  // namespace kvr::usbutil::test

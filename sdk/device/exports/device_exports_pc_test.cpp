// Discovery, sensor open and the device queries against the virtual PC with
// emulated devices.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "emulator/emulated_device.h"
#include "sdk/device/exports/ridgeon_pc_fixture.h"
#include "platform/sim/testing/fake_device.h"
#include "platform/sim/virtual_pc.h"
#include "sdk/device/commands/command_trace_record.h"
#include "sdk/device/exports/ridgeon_exports.h"
#include "sdk/device/library_lifecycle.h"
#include "sdk/device/ridgeon_state.h"
#include "usbutil/kvrusb_builtin.h"

namespace kvr::device {
namespace {

namespace fs = std::filesystem;
using testing::kCapacity;
using testing::WriteDeviceMedium;
using platform::sim::UserKind;
using platform::sim::WindowsRelease;

// The fixture adds nothing; it only gives these tests their own name.
class DeviceExportsOnVirtualPc : public testing::RidgeonOnVirtualPc {};

TEST_F(DeviceExportsOnVirtualPc, XpAdministratorOpensOnTheScsiPathAndListsTheAssignedLetters) {
  Plug(1);
  Start(WindowsRelease::XpSp2);
  EXPECT_EQ(Ridgeon().link.carrier, CarrierKind::PassThrough);
  ASSERT_EQ(KVRRX720OpenSensor(), 1);
  EXPECT_EQ(Ridgeon().devices.count, 1);
  EXPECT_FALSE(Ridgeon().sessionOpen) << "a discovery open closes its session";

  uint8_t drives[38] = {};
  ASSERT_EQ(KVRGetDrive(drives), 1);
  EXPECT_EQ(ListedLetters(drives), DeviceLetters());
  // The first two bytes are the counts of the two letter lists, and for one device they add up to
  // 2.
  EXPECT_EQ(drives[0] + drives[1], 2);
  ExpectSidesListed(drives);

  uint8_t status[7] = {};
  ASSERT_EQ(CheckDeviceStatus(status), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(status), 4), "KVR\x02");
  uint8_t inquiry[28] = {};
  ASSERT_EQ(KVRGetInquiry(inquiry), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry), 3), "KVR");
  EXPECT_FALSE(Ridgeon().sessionOpen) << "a query closes the session it opened";
  // After the queries, no device handle is left open on the machine.
  EXPECT_EQ(pc.Hardware().OpenHandleCount(), 0u);
  EXPECT_EQ(KVRRX720Exist(), 1);
}

TEST_F(DeviceExportsOnVirtualPc, CalibrationConvergesForBothSensorModels) {
  for (const int model : {720, 721}) {
    SCOPED_TRACE(model);
    // Each round unplugs slot 1 first, so the next plug brings in the other model; the first round
    // unplugs a slot that is still empty.
    pc.Unplug(1);
    pc.Settle();
    Plug(1, model);
    Start(WindowsRelease::XpSp2);
    ASSERT_EQ(KVRRX720OpenSensor(), 1);
    const RidgeonState& state = Ridgeon();
    EXPECT_EQ(state.link.sensorModel, model);
    // s1 is fixed for each model, while s2 and s3 must equal the pair that calibration settled on.
    EXPECT_EQ(state.capture.s1, model == 720 ? 0xFC : 0x74);
    // The empty strip reads white only from about r2 = 208, r3 = 24 on.
    EXPECT_GE(state.capture.pairA[0] + state.capture.pairA[1], 200) << int(state.capture.pairA[0]);
    EXPECT_EQ(state.capture.s2, state.capture.pairA[0]);
    EXPECT_EQ(state.capture.s3, state.capture.pairA[1]);
    // A 721 frame is half the size of a 720 frame.
    EXPECT_EQ(state.link.frameBytes, model == 720 ? 3072 : 1536);
  }
}

TEST_F(DeviceExportsOnVirtualPc, Windows98OpensThroughAspi) {
  Plug(1);
  Start(WindowsRelease::Win98);
  EXPECT_EQ(Ridgeon().link.carrier, CarrierKind::Aspi);
  ASSERT_EQ(KVRRX720OpenSensor(), 1);
  uint8_t drives[38] = {};
  ASSERT_EQ(KVRGetDrive(drives), 1);
  EXPECT_EQ(ListedLetters(drives), DeviceLetters());
  ExpectSidesListed(drives);
}

TEST_F(DeviceExportsOnVirtualPc, XpNormalUserOpensOnTheUserModePath) {
  Plug(1);
  Start(WindowsRelease::XpSp2, UserKind::Normal);
  EXPECT_EQ(Ridgeon().link.carrier, CarrierKind::HubPort);
  ASSERT_EQ(KVRRX720OpenSensor(), 1);
  uint8_t drives[38] = {};
  ASSERT_EQ(KVRGetDrive(drives), 1);
  EXPECT_EQ(ListedLetters(drives), DeviceLetters());
  ExpectSidesListed(drives);
  uint8_t inquiry[28] = {};
  ASSERT_EQ(KVRGetInquiry(inquiry), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry), 6), "KVR720") << "the 13 identity bytes";
  uint8_t status[7] = {};
  ASSERT_EQ(CheckDeviceStatus(status), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(status), 4), "KVR\x02");
  EXPECT_FALSE(Ridgeon().sessionOpen);
}

TEST_F(DeviceExportsOnVirtualPc, AFullSpeedDeviceOnTheUserModePathOpensWith2AndSkipsCalibration) {
  Plug(1, 720, emulator::UsbSpeed::Full);
  Start(WindowsRelease::XpSp2, UserKind::Normal);
  // The open reports 2 rather than 1 and sets fullSpeed, and calibration leaves the pair at 0.
  ASSERT_EQ(KVRRX720OpenSensor(), 2);
  EXPECT_EQ(Ridgeon().fullSpeed, 1);
  EXPECT_EQ(Ridgeon().capture.pairA[0], 0) << "no calibration on a full-speed user-mode link";
}

TEST_F(DeviceExportsOnVirtualPc, VistaNormalUserKeepsTheScsiPathWhenTheBridgeAnswersOnARemovableVolume) {
  Start(WindowsRelease::Vista, UserKind::Normal);
  // With no device plugged in, the Vista normal user gets the user-mode carrier.
  EXPECT_EQ(Ridgeon().link.carrier, CarrierKind::HubPort) << "no bridge: the system drive's refusal decides";
  EndRidgeon();
  // A removable volume that opens but is some other disk does not bring the
  // pass-through back.
  platform::sim::testing::FakeMedium stick;
  stick.blockCount = 65536;
  stick.Write(0, platform::sim::testing::Fat32BootSector(0x5717C4, "STICK", 65536));
  auto other = std::make_shared<platform::sim::testing::FakeDevice>("STICK0001", std::vector{stick});
  other->SetBridge(false);
  // The stick is plugged into slot 2 with its bridge turned off.
  ASSERT_TRUE(pc.Plug(2, other));
  ASSERT_TRUE(pc.Settle());
  Start(WindowsRelease::Vista, UserKind::Normal);
  EXPECT_EQ(Ridgeon().link.carrier, CarrierKind::HubPort) << "a removable volume that is not the bridge";
  EndRidgeon();
  pc.Unplug(2);
  ASSERT_TRUE(pc.Settle());
  Plug(1);
  Start(WindowsRelease::Vista, UserKind::Normal);
  // Only when the device itself is present does the Vista normal user get the pass-through
  // carrier.
  EXPECT_EQ(Ridgeon().link.carrier, CarrierKind::PassThrough);
  EXPECT_EQ(KVRRX720OpenSensor(), 1);
}

TEST_F(DeviceExportsOnVirtualPc, EveryOpenTurnsTheCdRomAutorunBackOn) {
  using platform::RegistryRoot;
  auto& registry = pc.AsPlatform().registry;
  const char* cdrom = "SYSTEM\\CurrentControlSet\\Services\\Cdrom";
  const char* policies = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
  // Autorun is turned off before the start, so the test shows that the open turns it back on.
  ASSERT_TRUE(registry.WriteDword(RegistryRoot::LocalMachine, cdrom, "AutoRun", 0));
  Start(WindowsRelease::XpSp2);
  KVRRX720OpenSensor();
  EXPECT_EQ(registry.ReadDword(RegistryRoot::LocalMachine, cdrom, "AutoRun"), 1u);
  EndRidgeon();

  // The same holds on WinMe for the per-user policy value, which the open rewrites.
  ASSERT_TRUE(registry.WriteBinary(RegistryRoot::CurrentUser, policies, "NoDriveTypeAutoRun", {0xFF, 0, 0, 0}));
  Start(WindowsRelease::WinMe);
  KVRRX720OpenSensor();
  EXPECT_EQ(registry.ReadBinary(RegistryRoot::CurrentUser, policies, "NoDriveTypeAutoRun"),
            (std::vector<uint8_t>{0x95, 0x00, 0x00, 0x00}));
}

TEST_F(DeviceExportsOnVirtualPc, TwoDevicesSelectTheLastFoundAndCode12SelectsAnother) {
  Plug(1);
  Plug(2);
  Start(WindowsRelease::XpSp2);
  ASSERT_EQ(KVRRX720OpenSensor(), 1);
  int32_t count = 0;
  EXPECT_EQ(KVRRX720SetMode(11, &count, nullptr), 1);
  EXPECT_EQ(count, 2);
  // With two devices found, the last one (index 1) is the one selected.
  EXPECT_EQ(Ridgeon().devices.selected, 1);
  int32_t index = 0;
  uint8_t lists[38] = {};
  ASSERT_EQ(KVRRX720SetMode(12, &index, lists), 1);
  EXPECT_EQ(Ridgeon().devices.selected, 0);
  EXPECT_EQ(lists[0] + lists[1], 2);
  // As SelectDevice does, an index outside the count falls back to record 0.
  index = 7;  // out of range: the first record
  ASSERT_EQ(KVRRX720SetMode(12, &index, lists), 1);
  EXPECT_EQ(Ridgeon().devices.selected, 0);
}

TEST_F(DeviceExportsOnVirtualPc, ErrorCodesOfTheOpen) {
  Plug(1);
  struct Case {
    const char* name;
    WindowsRelease release;
    const char* missingModule;
    int expected;
  };
  const Case cases[] = {
      {"95", WindowsRelease::Win95, nullptr, -15},
      {"nt4", WindowsRelease::Nt4, nullptr, -15},
      {"98 without ASPI", WindowsRelease::Win98, "WNASPI32.DLL", -8},
      {"xp without KVRUSB", WindowsRelease::XpSp2, "KVRUSB.DLL", -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The module is marked missing only for its own case and restored after it, so each case
    // starts from a full set of modules.
    if (c.missingModule) pc.Hardware().SetModuleMissing(c.missingModule, true);
    Start(c.release);
    EXPECT_EQ(KVRRX720OpenSensor(), c.expected);
    EndRidgeon();
    if (c.missingModule) pc.Hardware().SetModuleMissing(c.missingModule, false);
  }
}

TEST_F(DeviceExportsOnVirtualPc, NoDeviceGivesMinus13AndARemovedLetterMakesGetDriveFail) {
  Start(WindowsRelease::XpSp2);
  // With nothing plugged in, the open returns -13.
  EXPECT_EQ(KVRRX720OpenSensor(), -13);
  Plug(1);
  Start(WindowsRelease::XpSp2);
  ASSERT_EQ(KVRRX720OpenSensor(), 1);
  pc.Unplug(1);
  pc.Settle();
  uint8_t drives[38] = {};
  EXPECT_EQ(KVRGetDrive(drives), 0);
  // The counts are written even though the call fails on the letter that went away.
  EXPECT_EQ(drives[0] + drives[1], 2) << "the counts are written first";
  // Exist finds the device letter gone, reports -9 and clears opened.
  EXPECT_EQ(KVRRX720Exist(), -9);
}

TEST_F(DeviceExportsOnVirtualPc, ASecondSideWithoutALetterGivesMinus9NotMinus13) {
  // The CD-ROM's label is not the device's, so no letter joins the second list.
  Plug(1, 720, emulator::UsbSpeed::High, "OTHER");
  for (const auto& [release, user] : {std::pair{WindowsRelease::XpSp2, UserKind::Normal},
                                      std::pair{WindowsRelease::Win98, UserKind::Administrator}}) {
    SCOPED_TRACE(platform::sim::ReleaseName(release));
    Start(release, user);
    EXPECT_EQ(KVRRX720OpenSensor(), -9);
    EXPECT_FALSE(Ridgeon().sessionOpen);
    EndRidgeon();
  }
}

// The user-mode search waits one tick and gives up while drives still come
// and go: another device's letters leave during that second.
TEST_F(DeviceExportsOnVirtualPc, UserModeSearchRefusesWhileDrivesChange) {
  Plug(1);
  Plug(2);
  Start(WindowsRelease::XpSp2, UserKind::Normal);
  // A 500 ms re-enumeration delay keeps the removal of device 2 unsettled while the open searches,
  // so the first open refuses.
  pc.Hardware().SetReenumerationDelay(500);
  pc.Unplug(2);
  EXPECT_EQ(KVRRX720OpenSensor(), -9);
  pc.Settle();
  // After Settle the drives stop changing and the same open succeeds.
  EXPECT_EQ(KVRRX720OpenSensor(), 1) << "once they have settled";
}

TEST_F(DeviceExportsOnVirtualPc, CommandTraceRecordsEverySendCommandWhenTheMarkerExists) {
  Plug(1);
  const std::string marker = pc.System().DesktopFolder() + "/My888_168.KVRABC";
  // The marker file starts out with old content; every record below decodes cleanly from offset 0,
  // which shows that the trace rewrites the file from its start.
  std::ofstream(marker) << "old content";
  Start(WindowsRelease::XpSp2);
  const auto lines = pc.System().DebugLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Start Debug..."), lines.end());
  ASSERT_EQ(KVRRX720OpenSensor(), 1);

  std::ifstream file(marker, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<TraceCommand> records;
  size_t offset = 0;
  // Each decode moves offset past one record; a record that fails to decode stops the test at that
  // offset.
  while (offset < bytes.size()) {
    const auto record = DecodeTraceRecord(bytes, offset);
    ASSERT_TRUE(record) << "damaged record at " << offset;
    records.push_back(*record);
  }
  ASSERT_GT(records.size(), 10u) << "discovery, calibration and closing are all traced";
  // The first command is the INQUIRY of the first volume: a read on the NT carrier.
  EXPECT_EQ(records[0].cdb, (std::vector<uint8_t>{0x12, 0x00, 0x00, 0x00, 0x50, 0x00}));
  EXPECT_TRUE(records[0].directionFlag);
  EXPECT_EQ(records[0].byteCount, 80);
  ASSERT_TRUE(records[0].success);
  EXPECT_EQ(std::string(records[0].data.begin() + 36, records[0].data.begin() + 39), "j33");
  // The session ends with the sensor powered off: no data, direction flag 0.
  const TraceCommand& last = records.back();
  EXPECT_EQ(last.cdb, (std::vector<uint8_t>{0xCF, 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(last.directionFlag);
  EXPECT_EQ(last.byteCount, 0);
  EXPECT_TRUE(last.success);
}

TEST_F(DeviceExportsOnVirtualPc, AMarkerThatCannotBeWrittenRefusesTheStart) {
  // A folder under the marker's name exists but cannot be opened as a file.
  fs::create_directories(pc.System().DesktopFolder() + "/My888_168.KVRABC");
  pc.SetRelease(WindowsRelease::XpSp2);
  // The state is reset before the start, so the failure comes from this start alone.
  ResetRidgeonState();
  EXPECT_FALSE(StartRidgeon("C:\\Host\\Ridgeon.dll"));
  const auto lines = pc.System().DebugLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Couldn't Open WriteFile"), lines.end());
}

}  // namespace
}  // namespace kvr::device

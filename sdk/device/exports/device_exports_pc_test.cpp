// Discovery, sensor open and the device queries against the virtual PC with
// emulated devices. Their media carry just what discovery reads (size marker,
// identity record, partition tables, FAT32 boot sectors, the CD-ROM's volume
// descriptor), written here so that the tests also run on Windows.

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
using platform::sim::UserKind;
using platform::sim::WindowsRelease;
constexpr uint32_t kDiskSectors = 81920;
constexpr uint32_t kPublicStart = 307200;
constexpr uint64_t kCapacity = kPublicStart + 2 * kDiskSectors;

void Put32(std::vector<uint8_t>& at, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A disk with one FAT32 partition from sector 63.
void WriteFatDisk(emulator::SparseMedium& medium, uint32_t start, uint32_t serial, const std::string& label) {
  namespace fake = platform::sim::testing;
  const auto table = fake::BootRecord({{0x0C, 63, kDiskSectors - 63}});
  const auto boot = fake::Fat32BootSector(serial, label, kDiskSectors - 63);
  ASSERT_TRUE(medium.Write(start, 1, table.data()));
  ASSERT_TRUE(medium.Write(start + 63, 1, boot.data()));
}

void WriteDeviceMedium(emulator::EmulatedDevice& device, int number, const std::string& cdLabel = "DOvoru") {
  auto& medium = device.Medium();
  std::vector<uint8_t> marker(512, 0);
  std::memcpy(&marker[504], "JM36", 4);
  for (int i = 0; i < 4; ++i) marker[508 + i] = static_cast<uint8_t>(kDiskSectors >> (24 - 8 * i));
  ASSERT_TRUE(medium.Write(102399, 1, marker.data()));
  std::vector<uint8_t> identity(512, 0);
  const std::string id = "2026121512" + std::to_string(100000 + number);
  std::memcpy(identity.data(), id.data(), 16);
  identity[48] = static_cast<uint8_t>(device.Settings().bridgeKind);
  Put32(identity, 252, kPublicStart + kDiskSectors);
  ASSERT_TRUE(medium.Write(102144, 1, identity.data()));
  ASSERT_TRUE(medium.Write(102160, 1, identity.data()));
  WriteFatDisk(medium, kPublicStart, 0x1000 + number, "Public");
  WriteFatDisk(medium, kPublicStart + kDiskSectors, 0x2000 + number, "Security");
  const auto cd = platform::sim::testing::IsoMedium(cdLabel, 51200);
  for (const auto& [block, bytes] : cd.blocks) ASSERT_TRUE(medium.Write(102400 + block * 4, 4, bytes.data()));
}

class DeviceExportsOnVirtualPc : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = (fs::temp_directory_path() / ("kvr-ridgeon-test-" + std::to_string(std::random_device()()))).string();
    pc.Clock().RunAt(1000);
    usbutil::ProvideKvrusbModule(pc.Hardware());
    platform::UsePlatformForTests(&pc.AsPlatform());
  }
  void TearDown() override {
    EndRidgeon();
    ResetRidgeonState();
    platform::UsePlatformForTests(nullptr);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  std::shared_ptr<emulator::EmulatedDevice> Plug(int port, int sensorModel = 720,
                                                 emulator::UsbSpeed speed = emulator::UsbSpeed::High,
                                                 const std::string& cdLabel = "DOvoru") {
    auto settings = emulator::DeviceSettings::Defaults(kCapacity);
    settings.sensorModel = sensorModel;
    settings.speed = speed;
    settings.serialText = "KVR00000000" + std::to_string(port);
    std::string error;
    auto made = emulator::EmulatedDevice::Create(folder + "/device" + std::to_string(++made_), settings, &error);
    if (!made) {
      ADD_FAILURE() << error;
      return nullptr;
    }
    WriteDeviceMedium(*made, made_, cdLabel);
    std::shared_ptr<emulator::EmulatedDevice> device(std::move(made));
    EXPECT_TRUE(pc.Plug(port, device));
    EXPECT_TRUE(pc.Settle());
    return device;
  }

  void Start(WindowsRelease release, UserKind user = UserKind::Administrator) {
    pc.SetRelease(release);
    pc.SetUser(user);
    ResetRidgeonState();
    ASSERT_TRUE(StartRidgeon("C:\\Host\\Ridgeon.dll"));
  }

  // Letters whose volumes the virtual PC gave to removable and CD-ROM units.
  std::set<char> DeviceLetters() {
    std::set<char> letters;
    auto& storage = pc.AsPlatform().storage;
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
      const auto type = storage.GetDriveType(std::string(1, letter) + ":\\");
      if (type == platform::DriveType::Removable || type == platform::DriveType::CdRom) letters.insert(letter);
    }
    return letters;
  }

  // The first list must hold the Public volumes (removable disks) and the
  // second the CD-ROM volume, as the host programs read them.
  void ExpectSidesListed(const uint8_t* answer) {
    auto& storage = pc.AsPlatform().storage;
    for (int i = 0; i < answer[0] + answer[1]; ++i) {
      const char letter = static_cast<char>(answer[2 + i]);
      const auto type = storage.GetDriveType(std::string(1, letter) + ":\\");
      EXPECT_EQ(type, i < answer[0] ? platform::DriveType::Removable : platform::DriveType::CdRom)
          << letter << " in the " << (i < answer[0] ? "first" : "second") << " list";
    }
  }

  static std::set<char> ListedLetters(const uint8_t* answer) {
    std::set<char> letters;
    for (int i = 0; i < answer[0] + answer[1]; ++i) letters.insert(static_cast<char>(answer[2 + i]));
    return letters;
  }

  std::string folder;
  int made_ = 0;
  platform::sim::VirtualPc pc;
};

TEST_F(DeviceExportsOnVirtualPc, XpAdministratorOpensOnTheScsiPathAndListsTheAssignedLetters) {
  Plug(1);
  Start(WindowsRelease::XpSp2);
  EXPECT_EQ(Ridgeon().link.scsiPath, 1);
  ASSERT_EQ(KVRRX720OpenSensor(), 1);
  EXPECT_EQ(Ridgeon().devices.count, 1);
  EXPECT_FALSE(Ridgeon().sessionOpen) << "a discovery open closes its session";

  uint8_t drives[38] = {};
  ASSERT_EQ(KVRGetDrive(drives), 1);
  EXPECT_EQ(ListedLetters(drives), DeviceLetters());
  EXPECT_EQ(drives[0] + drives[1], 2);
  ExpectSidesListed(drives);

  uint8_t status[7] = {};
  ASSERT_EQ(CheckDeviceStatus(status), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(status), 4), "KVR\x02");
  uint8_t inquiry[28] = {};
  ASSERT_EQ(KVRGetInquiry(inquiry), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry), 3), "KVR");
  EXPECT_FALSE(Ridgeon().sessionOpen) << "a query closes the session it opened";
  EXPECT_EQ(pc.Hardware().OpenHandleCount(), 0u);
  EXPECT_EQ(KVRRX720Exist(), 1);
}

TEST_F(DeviceExportsOnVirtualPc, CalibrationConvergesForBothSensorModels) {
  for (const int model : {720, 721}) {
    SCOPED_TRACE(model);
    pc.Unplug(1);
    pc.Settle();
    Plug(1, model);
    Start(WindowsRelease::XpSp2);
    ASSERT_EQ(KVRRX720OpenSensor(), 1);
    const RidgeonState& state = Ridgeon();
    EXPECT_EQ(state.link.sensorModel, model);
    EXPECT_EQ(state.capture.s1, model == 720 ? 0xFC : 0x74);
    // The empty strip reads white only from about r2 = 208, r3 = 24 on.
    EXPECT_GE(state.capture.pairA[0] + state.capture.pairA[1], 200) << int(state.capture.pairA[0]);
    EXPECT_EQ(state.capture.s2, state.capture.pairA[0]);
    EXPECT_EQ(state.capture.s3, state.capture.pairA[1]);
    EXPECT_EQ(state.link.frameBytes, model == 720 ? 3072 : 1536);
  }
}

TEST_F(DeviceExportsOnVirtualPc, Windows98OpensThroughAspi) {
  Plug(1);
  Start(WindowsRelease::Win98);
  EXPECT_EQ(Ridgeon().link.aspi, 1);
  ASSERT_EQ(KVRRX720OpenSensor(), 1);
  uint8_t drives[38] = {};
  ASSERT_EQ(KVRGetDrive(drives), 1);
  EXPECT_EQ(ListedLetters(drives), DeviceLetters());
  ExpectSidesListed(drives);
}

TEST_F(DeviceExportsOnVirtualPc, XpNormalUserOpensOnTheUserModePath) {
  Plug(1);
  Start(WindowsRelease::XpSp2, UserKind::Normal);
  EXPECT_EQ(Ridgeon().link.scsiPath, 0);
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
  ASSERT_EQ(KVRRX720OpenSensor(), 2);
  EXPECT_EQ(Ridgeon().fullSpeed, 1);
  EXPECT_EQ(Ridgeon().capture.pairA[0], 0) << "no calibration on a full-speed user-mode link";
}

TEST_F(DeviceExportsOnVirtualPc, VistaNormalUserKeepsTheScsiPathWhenTheBridgeAnswersOnARemovableVolume) {
  Start(WindowsRelease::Vista, UserKind::Normal);
  EXPECT_EQ(Ridgeon().link.scsiPath, 0) << "no bridge: the system drive's refusal decides";
  EndRidgeon();
  Plug(1);
  Start(WindowsRelease::Vista, UserKind::Normal);
  EXPECT_EQ(Ridgeon().link.scsiPath, 1);
  EXPECT_EQ(KVRRX720OpenSensor(), 1);
}

TEST_F(DeviceExportsOnVirtualPc, EveryOpenTurnsTheCdRomAutorunBackOn) {
  using platform::RegistryRoot;
  auto& registry = pc.AsPlatform().registry;
  const char* cdrom = "SYSTEM\\CurrentControlSet\\Services\\Cdrom";
  const char* policies = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
  ASSERT_TRUE(registry.WriteDword(RegistryRoot::LocalMachine, cdrom, "AutoRun", 0));
  Start(WindowsRelease::XpSp2);
  KVRRX720OpenSensor();
  EXPECT_EQ(registry.ReadDword(RegistryRoot::LocalMachine, cdrom, "AutoRun"), 1u);
  EndRidgeon();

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
  EXPECT_EQ(KVRRX720SetMode(11, nullptr, nullptr), 2);
  EXPECT_EQ(Ridgeon().devices.selected, 1);
  int32_t index = 0;
  uint8_t lists[38] = {};
  ASSERT_EQ(KVRRX720SetMode(12, &index, lists), 1);
  EXPECT_EQ(Ridgeon().devices.selected, 0);
  EXPECT_EQ(lists[0] + lists[1], 2);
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
    if (c.missingModule) pc.Hardware().SetModuleMissing(c.missingModule, true);
    Start(c.release);
    EXPECT_EQ(KVRRX720OpenSensor(), c.expected);
    EndRidgeon();
    if (c.missingModule) pc.Hardware().SetModuleMissing(c.missingModule, false);
  }
}

TEST_F(DeviceExportsOnVirtualPc, NoDeviceGivesMinus13AndARemovedLetterMakesGetDriveFail) {
  Start(WindowsRelease::XpSp2);
  EXPECT_EQ(KVRRX720OpenSensor(), -13);
  Plug(1);
  Start(WindowsRelease::XpSp2);
  ASSERT_EQ(KVRRX720OpenSensor(), 1);
  pc.Unplug(1);
  pc.Settle();
  uint8_t drives[38] = {};
  EXPECT_EQ(KVRGetDrive(drives), 0);
  EXPECT_EQ(drives[0] + drives[1], 2) << "the counts are written first";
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

TEST_F(DeviceExportsOnVirtualPc, CommandTraceRecordsEverySendCommandWhenTheMarkerExists) {
  Plug(1);
  const std::string marker = pc.System().DesktopFolder() + "/My888_168.KVRABC";
  std::ofstream(marker) << "old content";
  Start(WindowsRelease::XpSp2);
  const auto lines = pc.System().DebugLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Start Debug..."), lines.end());
  ASSERT_EQ(KVRRX720OpenSensor(), 1);

  std::ifstream file(marker, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<TraceCommand> records;
  size_t offset = 0;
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
  ResetRidgeonState();
  EXPECT_FALSE(StartRidgeon("C:\\Host\\Ridgeon.dll"));
  const auto lines = pc.System().DebugLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Couldn't Open WriteFile"), lines.end());
}

}  // namespace
}  // namespace kvr::device

// A virtual PC with emulated fingerprint disks for the tests of Ridgeon's
// exports. Their media carry just what discovery reads (size marker, identity
// record, partition tables, FAT32 boot sectors, the CD-ROM's volume
// descriptor), written here so that the tests also run on Windows.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "emulator/emulated_device.h"
#include "platform/sim/testing/fake_device.h"
#include "platform/sim/virtual_pc.h"
#include "sdk/device/library_lifecycle.h"
#include "sdk/device/ridgeon_state.h"
#include "usbutil/kvrusb_builtin.h"

namespace kvr::device::testing {

namespace fs = std::filesystem;

class MachineDeviceClock : public emulator::DeviceClock {
 public:
  explicit MachineDeviceClock(platform::sim::SimClock& clock) : clock_(clock) {}
  uint64_t NowMicroseconds() override { return clock_.NowMilliseconds() * 1000; }
  void WaitUntilMicroseconds(uint64_t when) override {
    const uint64_t now = NowMicroseconds();
    if (when > now) clock_.SleepFor((when - now + 999) / 1000);
  }

 private:
  platform::sim::SimClock& clock_;
};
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

class RidgeonOnVirtualPc : public ::testing::Test {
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
    if (adjust_) adjust_(settings);
    auto made =
        emulator::EmulatedDevice::Create(folder + "/device" + std::to_string(++made_), settings, &error, &deviceClock);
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

  // Devices made from now on get their settings adjusted by `adjust`.
  void AdjustDevices(std::function<void(emulator::DeviceSettings&)> adjust) { adjust_ = std::move(adjust); }

  std::string folder;
  int made_ = 0;
  std::function<void(emulator::DeviceSettings&)> adjust_;
  platform::sim::VirtualPc pc;
  // The sensor's frames follow the machine's clock, so that a sweep costs
  // little real time when the machine runs fast.
  MachineDeviceClock deviceClock{pc.Clock()};
};

}  // namespace kvr::device::testing

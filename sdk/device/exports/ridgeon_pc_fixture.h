// A virtual PC with emulated fingerprint disks for the tests of Ridgeon's
// exports.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "emulator/emulated_device.h"
#include "testing/fingerprint_disk.h"
#include "platform/sim/virtual_pc.h"
#include "sdk/device/library_lifecycle.h"
#include "sdk/device/ridgeon_state.h"
#include "usbutil/kvrusb_builtin.h"

namespace kvr::device::testing {

namespace fs = std::filesystem;

using kvr::testing::kCapacity;
using kvr::testing::MachineDeviceClock;
using platform::sim::UserKind;
using platform::sim::WindowsRelease;

inline void WriteDeviceMedium(emulator::EmulatedDevice& device, int number, const std::string& cdLabel = "DOvoru") {
  ASSERT_TRUE(kvr::testing::WriteFingerprintDiskMedium(device, number, cdLabel));
}

class RidgeonOnVirtualPc : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = (fs::temp_directory_path() / ("kvr-ridgeon-test-" + std::to_string(std::random_device()()))).string();
    pc.Clock().RunAt(1000);
    usbutil::ProvideKvrusbModule(pc.Hardware());
    platform::UsePlatformForTests(&pc.AsPlatform());
    // Real windows (under Wine) hear this machine's device broadcasts.
    auto& machine = pc.Hardware();
    platform::UseMachineWindowsForTests({[&machine] { return machine.CreateWindow(); },
                                         [&machine](platform::Handle w) { return machine.TakeDeviceChanges(w); },
                                         [&machine](platform::Handle w) { machine.DestroyWindow(w); }});
  }
  void TearDown() override {
    EndRidgeon();
    ResetRidgeonState();
    platform::UseMachineWindowsForTests({});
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

  // The settings as delivered (keys and the initialisation vector).
  void ImportDeliveredSettings() {
    std::ifstream in(std::string(KVR_SOURCE_DIR) + "/config/delivered_settings.reg");
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_TRUE(pc.Registry().ImportRegText(text.str()));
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

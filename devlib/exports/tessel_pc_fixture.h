// A virtual PC with emulated fingerprint disks of both bridge kinds for the
// tests of Tessel's exports.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "devlib/exports/tessel_exports.h"
#include "devlib/tessel_state.h"
#include "emulator/emulated_device.h"
#include "platform/platform.h"
#include "platform/sim/testing/fake_device.h"
#include "platform/sim/virtual_pc.h"

namespace kvr::tessel::testing {

// The Public disk starts at sector 307,200 and the Security disk right after it, each 8,192
// sectors long, so kCapacity is 323,584.
constexpr uint32_t kDiskSectors = 8192;
constexpr uint32_t kPublicStart = 307200;
constexpr uint32_t kCapacity = kPublicStart + 2 * kDiskSectors;

struct Address {
  TesselHandle handle = 0;
  uint8_t adapter = 0;
  uint8_t target = 0;
};

class TesselOnVirtualPc : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random folder under the temp directory holds the emulated devices' files, and TearDown
    // removes it.
    folder = (std::filesystem::temp_directory_path() / ("kvr-tessel-test-" + std::to_string(std::random_device()())))
                 .string();
    pc.Clock().RunAt(1000);
    // The virtual PC is installed as the platform before the Tessel state is reset. TearDown
    // undoes both in reverse order, after closing handles[0..count).
    platform::UsePlatformForTests(&pc.AsPlatform());
    ResetTesselState();
  }
  void TearDown() override {
    for (int i = 0; i < count; ++i) pc.AsPlatform().storage.CloseHandle(handles[i]);
    ResetTesselState();
    platform::UsePlatformForTests(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // A device with a size marker, identity record and FAT32 Public and Security disks.
  std::shared_ptr<emulator::EmulatedDevice> Plug(int port, int kind, std::string serial = "") {
    auto settings = emulator::DeviceSettings::Defaults(kCapacity);
    settings.bridgeKind = kind;
    // Kind 6 gets 3-bit pixels and the parallel chip; every other kind gets the serial 64K chip.
    settings.threeBitPixels = kind == 6;
    settings.flashChip = kind == 6 ? emulator::FlashChip::Parallel5555 : emulator::FlashChip::Serial64K;
    settings.sensorNoise = 0;
    settings.serialText = "KVR00000000" + std::to_string(port);
    std::string error;
    auto made = emulator::EmulatedDevice::Create(folder + "/device" + std::to_string(port), settings, &error);
    if (!made) {
      ADD_FAILURE() << error;
      return nullptr;
    }
    auto& medium = made->Medium();
    namespace fake = platform::sim::testing;
    std::vector<uint8_t> marker(512, 0);
    std::memcpy(&marker[504], "JM36", 4);
    // Stores the disk size big-endian after JM36, so 8,192 becomes 00 00 20 00.
    for (int i = 0; i < 4; ++i) marker[508 + i] = uint8_t(kDiskSectors >> (24 - 8 * i));
    medium.Write(102399, 1, marker.data());
    std::vector<uint8_t> identity(512, 0);
    // The default serial is 13 characters plus 100 + port, 16 characters in all, which fills the
    // 16 bytes copied.
    if (serial.empty()) serial = "20EA0C0F12070" + std::to_string(100 + port);
    std::memcpy(identity.data(), serial.data(), 16);
    medium.Write(102144, 1, identity.data());
    // Each disk gets a one-entry table with a FAT32 partition from sector 63, plus that
    // partition's boot sector at start + 63, labelled Public or Security.
    for (uint32_t start : {kPublicStart, kPublicStart + kDiskSectors}) {
      const auto table = fake::BootRecord({{0x0C, 63, kDiskSectors - 63}});
      const auto boot =
          fake::Fat32BootSector(0x1000 + start, start == kPublicStart ? "Public" : "Security", kDiskSectors - 63);
      medium.Write(start, 1, table.data());
      medium.Write(start + 63, 1, boot.data());
    }
    std::shared_ptr<emulator::EmulatedDevice> device(std::move(made));
    // Plugging and settling are checked, but the device is returned even if either fails.
    EXPECT_TRUE(pc.Plug(port, device));
    EXPECT_TRUE(pc.Settle());
    return device;
  }

  // Opens the devices on the given Windows; the first one found.
  Address Open(platform::sim::WindowsRelease release) {
    pc.SetRelease(release);
    ResetTesselState();
    // Requires the open to succeed. It also fills count and the three arrays for the test to use.
    EXPECT_EQ(OpenFPDevice(&count, handles, adapters, targets), 1);
    return {handles[0], adapters[0], targets[0]};
  }

  std::vector<uint8_t> Sectors(emulator::EmulatedDevice& device, uint32_t first, uint32_t count) {
    // Reads the medium directly, not through Tessel, to check what a call left there.
    std::vector<uint8_t> bytes(size_t{count} * 512);
    EXPECT_TRUE(device.Medium().Read(first, count, bytes.data()));
    return bytes;
  }

  static std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> data(bytes);
    // Deterministic: the same size and seed always give the same bytes.
    std::mt19937 random(seed);
    for (auto& b : data) b = uint8_t(random());
    return data;
  }

  std::string folder;
  platform::sim::VirtualPc pc;
  // The number of opened entries. TearDown closes that many handles, so a test that closes its
  // handles itself sets this to 0.
  uint8_t count = 0;
  TesselHandle handles[16] = {};
  uint8_t adapters[16] = {};
  uint8_t targets[16] = {};
};

}  // namespace kvr::tessel::testing

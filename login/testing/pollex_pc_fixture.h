// A virtual PC with an emulated fingerprint disk for the tests of the
// library's session steps and exports: the delivered settings imported, the
// library attached to sections of the test's own, Windows XP SP2.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "login/pollex_library.h"
#include "sdk/device/exports/ridgeon_exports.h"
#include "sdk/device/exports/ridgeon_pc_fixture.h"

namespace kvr::login::testing {

using platform::sim::WindowsRelease;

class PollexOnVirtualPc : public device::testing::RidgeonOnVirtualPc {
 protected:
  void SetUp() override {
    RidgeonOnVirtualPc::SetUp();
    ImportDeliveredSettings();
    Pollex().Attach({flags.get(), data.get()}, 1);
    device = Plug(1);
    Start(WindowsRelease::XpSp2);
  }
  void TearDown() override {
    Pollex().Detach();
    RidgeonOnVirtualPc::TearDown();
  }

  std::vector<uint8_t> HiddenSector(int n) {
    std::vector<uint8_t> sector(512);
    EXPECT_GT(HiddenAreaReadA(n, 1, sector.data()), 0);
    return sector;
  }

  // A device's drive table as the SDK gives it after selecting it.
  static std::array<uint8_t, 38> TableOf(int32_t index) {
    std::array<uint8_t, 38> table{};
    EXPECT_EQ(KVRRX720SetMode(500, &index, table.data()), 1);
    return table;
  }
  static char SecurityLetter(const std::array<uint8_t, 38>& table) { return char(table[2 + table[0]]); }

  // The host's "RunningRecord.txt" beside its executable; an empty text removes it.
  void WriteRunningRecord(const std::string& text) {
    std::string exe = pc.AsPlatform().system.ModulePath(nullptr);
    const std::string record = exe.erase(exe.find_last_of("\\/") + 1) + "RunningRecord.txt";
    if (text.empty()) std::remove(record.c_str());
    else std::ofstream(record, std::ios::binary) << text;
  }

  // The session stamp as it lies on a device's medium: hidden block 24 is
  // raw sectors 88 (bytes 0-383) and 89 (384-511).
  static std::string StampOn(emulator::EmulatedDevice& device) {
    uint8_t sectors[1024] = {};
    EXPECT_TRUE(device.Medium().Read(40 + 2 * 24, 2, sectors));
    const std::string text(reinterpret_cast<const char*>(sectors), 36);
    return text.find('\0') == std::string::npos ? text : "";
  }

  std::unique_ptr<DeviceFlags> flags = std::make_unique<DeviceFlags>();
  std::unique_ptr<SharedData> data = std::make_unique<SharedData>();
  std::shared_ptr<emulator::EmulatedDevice> device;
};

}  // namespace kvr::login::testing

// Emulated fingerprint disks for programs that drive them on a virtual PC
// (tests, benchmarks): a medium discovery accepts, and a device clock that
// follows the machine's.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "emulator/emulated_device.h"
#include "platform/sim/sim_clock.h"
#include "platform/sim/testing/fake_device.h"

namespace kvr::testing {

// The sensor's frames follow the machine's clock, so that a sweep costs
// little real time when the machine runs fast. On a stopped machine the
// frames themselves move time on: then machine time counts frames only, not
// the host's own work, and time-outs come after a known number of frames.
class MachineDeviceClock : public emulator::DeviceClock {
 public:
  explicit MachineDeviceClock(platform::sim::SimClock& clock) : clock_(clock) {}
  uint64_t NowMicroseconds() override { return clock_.NowMilliseconds() * 1000; }
  void WaitUntilMicroseconds(uint64_t when) override {
    const uint64_t now = NowMicroseconds();
    if (when <= now) return;
    const uint64_t milliseconds = (when - now + 999) / 1000;
    if (clock_.Factor() == 0)
      clock_.Advance(milliseconds);
    else
      clock_.SleepFor(milliseconds);
  }

 private:
  platform::sim::SimClock& clock_;
};

constexpr uint32_t kDiskSectors = 81920;
constexpr uint32_t kPublicStart = 307200;
constexpr uint64_t kCapacity = kPublicStart + 2 * kDiskSectors;

inline void Put32(std::vector<uint8_t>& at, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A disk with one FAT32 partition from sector 63.
inline bool WriteFatDisk(emulator::SparseMedium& medium, uint32_t start, uint32_t serial, const std::string& label) {
  namespace fake = platform::sim::testing;
  const auto table = fake::BootRecord({{0x0C, 63, kDiskSectors - 63}});
  const auto boot = fake::Fat32BootSector(serial, label, kDiskSectors - 63);
  return medium.Write(start, 1, table.data()) && medium.Write(start + 63, 1, boot.data());
}

// What discovery reads of a fingerprint disk: size marker, identity record,
// partition tables, FAT32 boot sectors, the CD-ROM's volume descriptor.
inline bool WriteFingerprintDiskMedium(emulator::EmulatedDevice& device, int number,
                                       const std::string& cdLabel = "DOvoru") {
  auto& medium = device.Medium();
  std::vector<uint8_t> marker(512, 0);
  std::memcpy(&marker[504], "JM36", 4);
  for (int i = 0; i < 4; ++i) marker[508 + i] = static_cast<uint8_t>(kDiskSectors >> (24 - 8 * i));
  if (!medium.Write(102399, 1, marker.data())) return false;
  std::vector<uint8_t> identity(512, 0);
  const std::string id = "2026121512" + std::to_string(100000 + number);
  std::memcpy(identity.data(), id.data(), 16);
  identity[48] = static_cast<uint8_t>(device.Settings().bridgeKind);
  Put32(identity, 252, kPublicStart + kDiskSectors);
  if (!medium.Write(102144, 1, identity.data()) || !medium.Write(102160, 1, identity.data())) return false;
  if (!WriteFatDisk(medium, kPublicStart, 0x1000 + number, "Public") ||
      !WriteFatDisk(medium, kPublicStart + kDiskSectors, 0x2000 + number, "Security"))
    return false;
  const auto cd = platform::sim::testing::IsoMedium(cdLabel, 51200);
  for (const auto& [block, bytes] : cd.blocks)
    if (!medium.Write(102400 + block * 4, 4, bytes.data())) return false;
  return true;
}

}  // namespace kvr::testing

// A small stand-in for an emulated device in the virtual PC's tests: units
// backed by sparse in-memory media that answer INQUIRY, READ CAPACITY,
// READ(10) and WRITE(10), standard descriptors, and GET_DESCRIPTOR-shaped
// vendor requests; the test switches the presentation and the cable itself.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/device_endpoint.h"

namespace kvr::platform::sim::testing {

struct FakeMedium {
  emulator::UnitKind kind = emulator::UnitKind::Disk;
  uint32_t blockSize = 512;
  uint64_t blockCount = 0;
  std::map<uint64_t, std::vector<uint8_t>> blocks;  // missing blocks read as zeros

  void Write(uint64_t byteOffset, const std::vector<uint8_t>& bytes);
};

// Medium builders with real on-disk structures.
std::vector<uint8_t> Fat32BootSector(uint32_t serial, const std::string& label, uint32_t totalSectors);
std::vector<uint8_t> Fat16BootSector(uint32_t serial, const std::string& label, uint32_t totalSectors);
// One partition entry of a master boot record or extended boot record.
struct PartitionEntry {
  uint8_t type = 0;
  uint32_t start = 0;
  uint32_t sectors = 0;
};
std::vector<uint8_t> BootRecord(const std::vector<PartitionEntry>& entries);
// A CD medium whose sector 16 is an ISO 9660 primary volume descriptor.
FakeMedium IsoMedium(const std::string& label, uint32_t blocks);
// A disk medium read from an image file (sectors of zeros are left out).
FakeMedium DiskImageFile(const std::string& path);

class FakeDevice final : public emulator::DeviceEndpoint {
 public:
  FakeDevice(std::string serial, std::vector<FakeMedium> units);

  // Replaces the units (a media change) and bumps the generation.
  void Present(std::vector<FakeMedium> units);
  void SetPluggedIn(bool plugged);
  void SetRemovable(bool removable) { removable_ = removable; }
  // Without the bridge's mark in INQUIRY the device is some other disk.
  void SetBridge(bool bridge) { bridge_ = bridge; }
  // Commands seen so far: opcode and LUN of each.
  std::vector<std::pair<uint8_t, int>> Commands() const;

  emulator::ScsiOutcome ExecuteScsi(int lun, const uint8_t* cdb, size_t cdbLength, emulator::DataDirection direction,
                                    uint8_t* data, size_t dataLength) override;
  emulator::ControlOutcome ControlTransfer(const emulator::UsbSetupPacket& setup, uint8_t* data,
                                           size_t dataLength) override;
  std::vector<emulator::PresentedUnit> Presentation() override;
  uint64_t PresentationGeneration() override { return generation_; }
  emulator::UsbSpeed Speed() override { return emulator::UsbSpeed::High; }
  uint16_t VendorId() override { return 0x152D; }
  uint16_t ProductId() override { return 0x2339; }
  std::string SerialText() override { return serial_; }
  bool PluggedIn() override { return plugged_; }

 private:
  mutable std::mutex mutex_;
  std::string serial_;
  std::vector<FakeMedium> units_;
  std::atomic<uint64_t> generation_{1};
  std::atomic<bool> plugged_{true};
  std::atomic<bool> removable_{true};
  std::atomic<bool> bridge_{true};
  std::vector<std::pair<uint8_t, int>> commands_;
};

}  // namespace kvr::platform::sim::testing

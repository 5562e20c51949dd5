// What the resizing tool knows of its devices and of the layout it writes:
// sixteen slots (the tool uses slot 0), each filled at start from the device
// and by the layout writer, and the progress the dialog's timer reads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/ports/handle.h"

namespace kvr::tool {

inline constexpr int kLayoutSlots = 16;
inline constexpr uint32_t kSectorsPerMb = 2048;
inline constexpr uint32_t kReservedSectors = 307200;  // everything before the Public disk
inline constexpr uint32_t kMinimumDiskSectors = 40 * kSectorsPerMb;

struct PartitionGeometry {
  uint32_t start = 0;  // the boot record's hidden-sector count
  uint16_t reservedSectors = 0;
  uint32_t fatSectors = 0;
  uint8_t sectorsPerCluster = 0;
};

struct PartitionLayout {
  PartitionLayout();

  uint8_t deviceCount = 0;
  std::array<platform::Handle, kLayoutSlots> handles;
  std::array<uint8_t, kLayoutSlots> adapterIds{};
  std::array<uint8_t, kLayoutSlots> targetIds{};
  std::array<uint32_t, kLayoutSlots> publicMb{};
  std::array<uint32_t, kLayoutSlots> securityMb{};
  std::array<uint32_t, kLayoutSlots> usableSectors{};
  std::array<uint32_t, kLayoutSlots> requestedPublic{};
  std::array<uint32_t, kLayoutSlots> requestedSecurity{};
  std::array<PartitionGeometry, kLayoutSlots> publicPartition{};
  std::array<PartitionGeometry, kLayoutSlots> securityPartition{};
  std::array<int32_t, kLayoutSlots> cdromKind{};  // HasCDROM: 1 CD-ROM, 0 application disk, -3 unknown
  // Written by the worker, read by the dialog's timer.
  std::array<std::atomic<int32_t>, kLayoutSlots> progress;
};

// Opens the devices and reads slot 0's capacity, current split and first-area
// kind. 1, or 0 when no device answers.
int ReadDeviceIntoLayout(PartitionLayout& layout);

}  // namespace kvr::tool

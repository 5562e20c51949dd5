// The table of fingerprint disks found on the machine: per device its drive
// letters on the two sides, its id and its layout kind.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvr::device {

// One device, laid out as the 77-byte packed record the SDK keeps.
struct DeviceRecord {
  static constexpr size_t kFirstListCapacity = 20;
  static constexpr size_t kSecondListCapacity = 16;
  static constexpr size_t kSize = 77;

  std::array<char, kFirstListCapacity> firstLetters{};   // public-disk volumes
  std::array<char, kSecondListCapacity> secondLetters{};  // Security disk or CD-ROM volume
  std::array<uint8_t, 16> deviceId{};
  int32_t firstCount = 0;
  int32_t secondCount = 0;
  uint8_t firstAspi[2] = {0, 0};   // host adapter, target
  uint8_t secondAspi[2] = {0, 0};
  int32_t hiddenSectors = 0x00014000;
  int32_t hiddenBase = 0;
  uint8_t kind = 0;

  // Appends a letter to a list; false (and nothing changed) when the list is full.
  bool AddFirst(char letter);
  bool AddSecond(char letter);

  std::array<uint8_t, kSize> Pack() const;
};

struct DeviceTable {
  static constexpr size_t kCapacity = 15;
  std::array<DeviceRecord, kCapacity> records{};
  int count = 0;
  int selected = 0;
  // A device chosen by number whose own open rediscovers: the new table
  // keeps that choice instead of taking the last device found (-1: none).
  int chosen = -1;

  // The record with this id, or a new one (nothing when the table is full).
  DeviceRecord* FindOrAdd(const std::array<uint8_t, 16>& deviceId, uint8_t kind);
  // Clears the letter counts of every record (before a new discovery).
  void ClearLetterCounts();
  // After a discovery that found `found` devices: the chosen one (the first
  // when it is gone), else the last found.
  void SelectAfterDiscovery(int found);
};

// The layout kind from the first two bytes of the device-state answer;
// nothing for a pair that keeps the previous kind.
std::optional<uint8_t> PartitionKindFromState(uint8_t first, uint8_t second);

// Letter-list answer shared by the drive query and device selection:
// byte 0 first count, byte 1 second count, then the letters of both lists.
std::vector<uint8_t> LetterListAnswer(const DeviceRecord& record);

}  // namespace kvr::device

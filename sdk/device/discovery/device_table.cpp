/*
 * Stores each found device once, keyed by its 16-byte id, with bounded letter lists. It packs a
 * record into its fixed 77-byte layout, maps device-state pairs to layout kinds and builds the
 * letter-list answer.
 */
#include "device_table.h"

#include <algorithm>
#include <cstring>

namespace kvr::device {
namespace {

// Writes little-endian, with two's complement for negatives: -1 becomes ff ff ff ff.
void PutInt32(uint8_t* at, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

// A negative count is refused as well as a full list.
bool DeviceRecord::AddFirst(char letter) {
  if (firstCount < 0 || size_t(firstCount) >= kFirstListCapacity) return false;
  firstLetters[firstCount++] = letter;
  return true;
}

bool DeviceRecord::AddSecond(char letter) {
  if (secondCount < 0 || size_t(secondCount) >= kSecondListCapacity) return false;
  secondLetters[secondCount++] = letter;
  return true;
}

// Bytes 36-39, between the second list and the id, stay zero. Counts, hidden-area values and kind
// follow little-endian at bytes 56, 68 and 76.
std::array<uint8_t, DeviceRecord::kSize> DeviceRecord::Pack() const {
  std::array<uint8_t, kSize> bytes{};
  std::memcpy(bytes.data(), firstLetters.data(), kFirstListCapacity);
  std::memcpy(bytes.data() + 20, secondLetters.data(), kSecondListCapacity);
  std::memcpy(bytes.data() + 40, deviceId.data(), 16);
  PutInt32(bytes.data() + 56, firstCount);
  PutInt32(bytes.data() + 60, secondCount);
  bytes[64] = firstAspi[0];
  bytes[65] = firstAspi[1];
  bytes[66] = secondAspi[0];
  bytes[67] = secondAspi[1];
  PutInt32(bytes.data() + 68, hiddenSectors);
  PutInt32(bytes.data() + 72, hiddenBase);
  bytes[76] = kind;
  return bytes;
}

// An existing record keeps its original kind. Only a new record takes kind, after being reset to
// defaults.
DeviceRecord* DeviceTable::FindOrAdd(const std::array<uint8_t, 16>& deviceId, uint8_t kind) {
  for (int i = 0; i < count; ++i)
    if (records[i].deviceId == deviceId) return &records[i];
  if (size_t(count) >= kCapacity) return nullptr;
  DeviceRecord& record = records[count++];
  record = DeviceRecord{};
  record.deviceId = deviceId;
  record.kind = kind;
  return &record;
}

// Only the counts restart, and the letters stay in place. The table's count is also kept, so later
// adds overwrite from index 0.
void DeviceTable::ClearLetterCounts() {
  for (auto& record : records) {
    record.firstCount = 0;
    record.secondCount = 0;
  }
}

// For example, chosen 3 with 2 found selects 0, and no choice with 2 found selects 1.
void DeviceTable::SelectAfterDiscovery(int found) {
  if (chosen < 0) {
    selected = found - 1;
  } else {
    selected = chosen < found ? chosen : 0;
  }
}

std::optional<uint8_t> PartitionKindFromState(uint8_t first, uint8_t second) {
  if (first == 1 && second == 1) return 4;
  if (first == 1 && second == 2) return 3;
  if (first == 2 && second == 1) return 5;
  if (first == 2 && second == 2) return 0;
  return std::nullopt;
}

// Counts are clamped to the list capacities, so a stray count cannot read past a list.
std::vector<uint8_t> LetterListAnswer(const DeviceRecord& record) {
  const int first = std::clamp<int>(record.firstCount, 0, DeviceRecord::kFirstListCapacity);
  const int second = std::clamp<int>(record.secondCount, 0, DeviceRecord::kSecondListCapacity);
  std::vector<uint8_t> answer{static_cast<uint8_t>(first), static_cast<uint8_t>(second)};
  answer.insert(answer.end(), record.firstLetters.begin(), record.firstLetters.begin() + first);
  answer.insert(answer.end(), record.secondLetters.begin(), record.secondLetters.begin() + second);
  return answer;
}

}  // namespace kvr::device

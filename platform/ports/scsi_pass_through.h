// SCSI_PASS_THROUGH and SCSI_PASS_THROUGH_DIRECT as Windows lays them out for
// the build: 44 bytes with 32-bit pointers, 56 with 64-bit ones. Callers fill
// the bytes; adapters read them the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kvr::platform::scsi {

inline constexpr uint32_t kIoctlScsiPassThrough = 0x0004D004u;
inline constexpr uint32_t kIoctlScsiPassThroughDirect = 0x0004D014u;

inline constexpr uint8_t kDataOut = 0;
inline constexpr uint8_t kDataIn = 1;
inline constexpr uint8_t kDataUnspecified = 2;

inline constexpr size_t kPointerSize = sizeof(void*);

// Field offsets (both structures share them; the buffered form has a data
// offset where the direct form has a data pointer).
inline constexpr size_t kLength = 0;                                    // uint16
inline constexpr size_t kScsiStatus = 2;                                // uint8
inline constexpr size_t kPathId = 3;                                    // uint8
inline constexpr size_t kTargetId = 4;                                  // uint8
inline constexpr size_t kLun = 5;                                       // uint8
inline constexpr size_t kCdbLength = 6;                                 // uint8
inline constexpr size_t kSenseInfoLength = 7;                           // uint8
inline constexpr size_t kDataDirection = 8;                             // uint8: kDataOut / kDataIn / kDataUnspecified
inline constexpr size_t kDataTransferLength = 12;                       // uint32
inline constexpr size_t kTimeOutValue = 16;                             // uint32, seconds
inline constexpr size_t kDataBuffer = kPointerSize == 8 ? 24 : 20;      // pointer, or ULONG_PTR offset
inline constexpr size_t kSenseInfoOffset = kDataBuffer + kPointerSize;  // uint32
inline constexpr size_t kCdb = kSenseInfoOffset + 4;                    // 16 bytes
inline constexpr size_t kStructSize = (kCdb + 16 + kPointerSize - 1) / kPointerSize * kPointerSize;
static_assert(kPointerSize != 4 || kStructSize == 44, "32-bit layout is 44 bytes");
static_assert(kPointerSize != 8 || kStructSize == 56, "64-bit layout is 56 bytes");

inline uint32_t Get32(const uint8_t* block, size_t offset) {
  uint32_t value;
  std::memcpy(&value, block + offset, 4);
  return value;
}
inline void Put32(uint8_t* block, size_t offset, uint32_t value) { std::memcpy(block + offset, &value, 4); }
inline uint16_t Get16(const uint8_t* block, size_t offset) {
  uint16_t value;
  std::memcpy(&value, block + offset, 2);
  return value;
}
inline void Put16(uint8_t* block, size_t offset, uint16_t value) { std::memcpy(block + offset, &value, 2); }
inline void* GetPointer(const uint8_t* block, size_t offset) {
  void* value;
  std::memcpy(&value, block + offset, sizeof value);
  return value;
}
inline void PutPointer(uint8_t* block, size_t offset, const void* value) {
  std::memcpy(block + offset, &value, sizeof value);
}
inline size_t GetPointerSized(const uint8_t* block, size_t offset) {
  uintptr_t value;
  std::memcpy(&value, block + offset, sizeof value);
  return static_cast<size_t>(value);
}
inline void PutPointerSized(uint8_t* block, size_t offset, size_t value) {
  const uintptr_t wide = value;
  std::memcpy(block + offset, &wide, sizeof wide);
}

}  // namespace kvr::platform::scsi

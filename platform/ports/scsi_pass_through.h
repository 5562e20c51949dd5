// SCSI_PASS_THROUGH and SCSI_PASS_THROUGH_DIRECT as Windows lays them out for
// the build: 44 bytes with 32-bit pointers, 56 with 64-bit ones. Callers make
// their blocks with BuildDirect or BuildBuffered; adapters read the bytes with
// the same offsets.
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

// One pass-through request: what the builders write into a block.
struct Request {
  const uint8_t* cdb = nullptr;
  uint8_t cdbLength = 0;  // at most 16 bytes are copied
  uint8_t direction = kDataIn;
  uint32_t transferLength = 0;
  uint32_t timeoutSeconds = 2;
  uint8_t targetId = 1;
  uint8_t senseLength = 0;
  // Where the driver puts sense data, from the block's start: after the
  // structure and a 4-byte gap (48 with 32-bit pointers).
  uint32_t senseOffset = static_cast<uint32_t>(kStructSize + 4);
};

// The request for one CDB; sense fields and target keep their defaults.
inline Request MakeRequest(const uint8_t* cdb, uint8_t cdbLength, uint8_t direction, uint32_t transferLength,
                           uint32_t timeoutSeconds = 2) {
  Request request;
  request.cdb = cdb;
  request.cdbLength = cdbLength;
  request.direction = direction;
  request.transferLength = transferLength;
  request.timeoutSeconds = timeoutSeconds;
  return request;
}

namespace detail {
inline void FillCommon(uint8_t* block, size_t blockSize, const Request& request) {
  std::memset(block, 0, blockSize);
  Put16(block, kLength, static_cast<uint16_t>(kStructSize));
  block[kTargetId] = request.targetId;
  block[kCdbLength] = request.cdbLength;
  block[kSenseInfoLength] = request.senseLength;
  block[kDataDirection] = request.direction;
  Put32(block, kDataTransferLength, request.transferLength);
  Put32(block, kTimeOutValue, request.timeoutSeconds);
  Put32(block, kSenseInfoOffset, request.senseOffset);
  if (request.cdb) std::memcpy(block + kCdb, request.cdb, request.cdbLength < 16 ? request.cdbLength : 16);
}
}  // namespace detail

// SCSI_PASS_THROUGH_DIRECT (kIoctlScsiPassThroughDirect): the data travel
// straight from or into `data`. The first `blockSize` bytes are cleared.
inline void BuildDirect(uint8_t* block, size_t blockSize, const Request& request, const void* data) {
  detail::FillCommon(block, blockSize, request);
  PutPointer(block, kDataBuffer, data);
}

// SCSI_PASS_THROUGH (kIoctlScsiPassThrough): the data travel inside the
// block, `dataOffset` bytes from its start.
inline void BuildBuffered(uint8_t* block, size_t blockSize, const Request& request, size_t dataOffset) {
  detail::FillCommon(block, blockSize, request);
  PutPointerSized(block, kDataBuffer, dataOffset);
}

}  // namespace kvr::platform::scsi

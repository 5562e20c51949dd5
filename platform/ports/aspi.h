// ASPI for Win32 (WNASPI32.DLL): its two functions as the module exports them
// and the execute-command request block (SRB_ExecSCSICmd). The block is
// packed to one byte; with 32-bit pointers the CDB sits at offset 48.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kvr::platform::aspi {

#if defined(_WIN32)
#define KVR_ASPI_CALL __cdecl
#else
#define KVR_ASPI_CALL
#endif

using GetSupportInfoFunction = uint32_t(KVR_ASPI_CALL*)();
using SendCommandFunction = uint32_t(KVR_ASPI_CALL*)(void* requestBlock);

inline constexpr const char* kModuleName = "WNASPI32.DLL";
inline constexpr const char* kGetSupportInfoName = "GetASPI32SupportInfo";
inline constexpr const char* kSendCommandName = "SendASPI32Command";

// Status values (SRB_Status, and the high byte of the support info's low word).
inline constexpr uint8_t kStatusPending = 0x00;
inline constexpr uint8_t kStatusCompleted = 0x01;
inline constexpr uint8_t kStatusAborted = 0x02;
inline constexpr uint8_t kStatusError = 0x04;
inline constexpr uint8_t kStatusInvalidCommand = 0x80;
inline constexpr uint8_t kStatusInvalidHostAdapter = 0x81;
inline constexpr uint8_t kStatusNoDevice = 0x82;
inline constexpr uint8_t kStatusNoAdapters = 0xE8;

inline constexpr uint8_t kCommandHostAdapterInquiry = 0;
inline constexpr uint8_t kCommandGetDeviceType = 1;
inline constexpr uint8_t kCommandExecuteScsi = 2;

inline constexpr uint8_t kFlagDataIn = 0x08;
inline constexpr uint8_t kFlagDataOut = 0x10;

inline constexpr size_t kPointerSize = sizeof(void*);
inline constexpr size_t kCmd = 0;
inline constexpr size_t kStatus = 1;
inline constexpr size_t kHostAdapter = 2;
inline constexpr size_t kFlags = 3;
inline constexpr size_t kTarget = 8;
inline constexpr size_t kLun = 9;
inline constexpr size_t kBufferLength = 12;                // uint32
inline constexpr size_t kBufferPointer = 16;               // pointer
inline constexpr size_t kSenseLength = 16 + kPointerSize;  // uint8
inline constexpr size_t kCdbLength = kSenseLength + 1;     // uint8
inline constexpr size_t kHostAdapterStatus = kSenseLength + 2;
inline constexpr size_t kTargetStatus = kSenseLength + 3;
inline constexpr size_t kPostProcedure = kSenseLength + 4;              // pointer
inline constexpr size_t kCdb = kPostProcedure + 2 * kPointerSize + 16;  // after SRB_Rsvd2 and SRB_Rsvd3[16]
inline constexpr size_t kSenseArea = kCdb + 16;                         // 16 + 2 bytes
inline constexpr size_t kExecuteBlockSize = kSenseArea + 18;
static_assert(kPointerSize != 4 || kCdb == 48, "the 32-bit block carries its CDB at 48");

// An execute-command block for one CDB (at most 16 bytes are copied), with
// room for 14 bytes of sense data; `flags` is kFlagDataIn, kFlagDataOut or 0.
// The whole block is cleared first, so its status starts pending.
inline void BuildExecute(uint8_t* block, uint8_t hostAdapter, uint8_t target, uint8_t flags, const uint8_t* cdb,
                         uint8_t cdbLength, uint32_t length, void* buffer) {
  std::memset(block, 0, kExecuteBlockSize);
  block[kCmd] = kCommandExecuteScsi;
  block[kHostAdapter] = hostAdapter;
  block[kFlags] = flags;
  block[kTarget] = target;
  std::memcpy(block + kBufferLength, &length, 4);
  std::memcpy(block + kBufferPointer, &buffer, sizeof buffer);
  block[kSenseLength] = 14;
  block[kCdbLength] = cdbLength;
  std::memcpy(block + kCdb, cdb, cdbLength < 16 ? cdbLength : 16);
}

// SRB_HAInquiry: host adapter count at 8, manager and adapter names.
inline constexpr size_t kInquiryAdapterCount = 8;
inline constexpr size_t kInquiryTargetId = 9;
inline constexpr size_t kInquiryManagerId = 10;  // 16 chars
inline constexpr size_t kInquiryAdapterId = 26;  // 16 chars

}  // namespace kvr::platform::aspi

// The user-data record in the device's hidden area: which hidden sectors hold
// what, and the byte layout of the header sector and of a finger slot. These
// bytes travel with the disk, so every field sits at a fixed offset,
// little-endian, whatever the build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kvr::login {

inline constexpr size_t kHiddenSectorBytes = 512;
inline constexpr uint32_t kHeaderSector = 4;
inline constexpr uint32_t kFirstSlotSector = 5;
inline constexpr size_t kFingerSlots = 10;
inline constexpr uint32_t kSessionStampSector = 24;
// Sectors 4 to 23; only 4 to 7 (header and slots 0 to 2) on a device opened
// with status 2.
inline constexpr uint32_t kUserDataSectors = 20;
inline constexpr uint32_t kSmallUserDataSectors = 4;
inline constexpr int kSmallAreaOpenStatus = 2;
inline constexpr size_t kUserDataBytes = kUserDataSectors * kHiddenSectorBytes;

inline constexpr uint32_t kFingerMagic = 0x4B565253;  // "SRVK" on the device
inline constexpr size_t kFeatureBytes = 496;
inline constexpr size_t kPasswordBlockBytes = 16;
inline constexpr size_t kPublicKeyBytes = 16;
inline constexpr int32_t kHintLimit = 20;
inline constexpr int32_t kPasswordLimit = 16;
inline constexpr int32_t kShortestPassword = 4;

// One finger slot; in memory it has the same fields as on the device.
struct FingerRecord {
  uint32_t magic = kFingerMagic;
  uint32_t checksum = 0;
  int32_t valid = 0;
  int32_t length = 0;
  std::array<uint8_t, kFeatureBytes> featureData{};
};
static_assert(sizeof(FingerRecord) == kHiddenSectorBytes);

// The header sector's fields. Lengths are as stored: a header read from a
// device may hold anything.
struct UserHeader {
  std::array<uint8_t, kPublicKeyBytes> publicKey{};
  int32_t showHint = 0;
  std::array<uint8_t, 21> hint{};
  int32_t hintLength = 0;
  std::array<uint8_t, kPasswordBlockBytes> passwordCipher{};
  int32_t passwordLength = 0;
  int32_t neverVerifyAgain = 0;
  uint32_t aliveTimeMs = 0;
  int32_t passwordSet = 0;
};

using Sector = std::array<uint8_t, kHiddenSectorBytes>;

// XOR of the overlapping 32-bit words at feature-data offsets length-8 down
// to 0: the last four used bytes take no part. 0 below length 8. A length
// beyond the feature data is taken as the whole feature data, so a record
// read from a device can never make this read outside it.
uint32_t FingerChecksum(const FingerRecord& record);

// A slot holds a finger when it says so, carries the magic, has a length that
// fits and its checksum matches.
bool SlotIsValid(const FingerRecord& record);

// Empty slot: magic set, nothing used, checksum 0, feature data zero.
void ResetRecord(FingerRecord& record);

Sector PackFingerRecord(const FingerRecord& record);
FingerRecord UnpackFingerRecord(const uint8_t* sector);

Sector PackUserHeader(const UserHeader& header);
UserHeader UnpackUserHeader(const uint8_t* sector);

}  // namespace kvr::login

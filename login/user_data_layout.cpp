/*
 * Converts finger slots and the user header between their in-memory structs and the fixed byte
 * layout of a 512-byte hidden sector, and computes the checksum that decides whether a slot read
 * back counts as holding a finger. LoadWord and StoreWord handle every multi-byte field one byte
 * at a time, so the stored order is little-endian on any host and the odd offsets such as 0x29 and
 * 0x3E need no alignment. Both Pack functions start from a zeroed sector, so bytes outside the
 * fields are zero. Both Unpack functions take every field exactly as stored, with no range checks.
 */
#include "user_data_layout.h"

#include <algorithm>
#include <cstring>

namespace kvr::login {
namespace {

// Bytes 11 22 33 44 give 0x44332211.
uint32_t LoadWord(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void StoreWord(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> (8 * i));
}

// Header offsets on the device.
constexpr size_t kPublicKeyAt = 0x00;
constexpr size_t kShowHintAt = 0x10;
constexpr size_t kHintAt = 0x14;
constexpr size_t kHintLengthAt = 0x29;
constexpr size_t kPasswordCipherAt = 0x2D;
constexpr size_t kPasswordLengthAt = 0x3E;
constexpr size_t kNeverVerifyAgainAt = 0x42;
constexpr size_t kAliveTimeAt = 0x46;
constexpr size_t kPasswordSetAt = 0x4A;

// Feature data follows four 4-byte words: magic, checksum, valid and length at offsets 0, 4, 8 and
// 12.
constexpr size_t kFeatureAt = 16;

}  // namespace

uint32_t FingerChecksum(const FingerRecord& record) {
  // Clamping to 496 keeps the highest word start at 488, so the reads reach byte 491 at most.
  const int32_t used = std::min<int32_t>(record.length, int32_t(kFeatureBytes));
  uint32_t sum = 0;
  // With `used` below 8 the start is negative, the loop does not run, and the sum stays 0. For
  // length 9 the words start at offsets 1 and 0.
  for (int32_t i = used - 8; i >= 0; --i) sum ^= LoadWord(&record.featureData[size_t(i)]);
  return sum;
}

// The && chain stops at the first failing test, so the checksum is computed only for a slot that
// passes the cheaper checks.
bool SlotIsValid(const FingerRecord& record) {
  return record.valid != 0 && record.magic == kFingerMagic && record.length >= 0 &&
         record.length <= int32_t(kFeatureBytes) && record.checksum == FingerChecksum(record);
}

void ResetRecord(FingerRecord& record) { record = FingerRecord{}; }

Sector PackFingerRecord(const FingerRecord& record) {
  Sector sector{};
  StoreWord(&sector[0], record.magic);
  StoreWord(&sector[4], record.checksum);
  StoreWord(&sector[8], uint32_t(record.valid));
  StoreWord(&sector[12], uint32_t(record.length));
  // All 496 feature bytes are copied, not just `length` of them, so unused bytes are stored too.
  std::memcpy(&sector[kFeatureAt], record.featureData.data(), kFeatureBytes);
  return sector;
}

FingerRecord UnpackFingerRecord(const uint8_t* sector) {
  FingerRecord record;
  record.magic = LoadWord(sector);
  record.checksum = LoadWord(sector + 4);
  record.valid = int32_t(LoadWord(sector + 8));
  record.length = int32_t(LoadWord(sector + 12));
  std::memcpy(record.featureData.data(), sector + kFeatureAt, kFeatureBytes);
  return record;
}

Sector PackUserHeader(const UserHeader& header) {
  Sector sector{};
  std::memcpy(&sector[kPublicKeyAt], header.publicKey.data(), kPublicKeyBytes);
  StoreWord(&sector[kShowHintAt], uint32_t(header.showHint));
  // The whole 21-byte hint array goes to 0x14..0x28, which ends just before hintLength at 0x29.
  std::memcpy(&sector[kHintAt], header.hint.data(), header.hint.size());
  StoreWord(&sector[kHintLengthAt], uint32_t(header.hintLength));
  // The cipher fills 0x2D..0x3C. Byte 0x3D keeps the zero it was packed with, and passwordLength
  // follows at 0x3E.
  std::memcpy(&sector[kPasswordCipherAt], header.passwordCipher.data(), kPasswordBlockBytes);
  StoreWord(&sector[kPasswordLengthAt], uint32_t(header.passwordLength));
  StoreWord(&sector[kNeverVerifyAgainAt], uint32_t(header.neverVerifyAgain));
  StoreWord(&sector[kAliveTimeAt], header.aliveTimeMs);
  StoreWord(&sector[kPasswordSetAt], uint32_t(header.passwordSet));
  return sector;
}

// hintLength and passwordLength come back as stored, so they may exceed the 21-byte hint or the
// 16-byte cipher block.
UserHeader UnpackUserHeader(const uint8_t* sector) {
  UserHeader header;
  std::memcpy(header.publicKey.data(), sector + kPublicKeyAt, kPublicKeyBytes);
  header.showHint = int32_t(LoadWord(sector + kShowHintAt));
  std::memcpy(header.hint.data(), sector + kHintAt, header.hint.size());
  header.hintLength = int32_t(LoadWord(sector + kHintLengthAt));
  std::memcpy(header.passwordCipher.data(), sector + kPasswordCipherAt, kPasswordBlockBytes);
  header.passwordLength = int32_t(LoadWord(sector + kPasswordLengthAt));
  header.neverVerifyAgain = int32_t(LoadWord(sector + kNeverVerifyAgainAt));
  header.aliveTimeMs = LoadWord(sector + kAliveTimeAt);
  header.passwordSet = int32_t(LoadWord(sector + kPasswordSetAt));
  return header;
}

}  // namespace kvr::login

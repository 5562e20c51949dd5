/*
 * Builds the command blocks as fresh byte vectors. Three private helpers fix the shared layouts:
 * zero-padding to twelve bytes, the ten-byte raw sector form with a big-endian sector and count,
 * and the FF 04 flash form with a big-endian 24-bit address. Each builder is stateless and may be
 * called in any order. ChipEraseSequence alone hands out a reference, to one static array.
 */
#include "tessel_commands.h"

#include <cstddef>
#include <initializer_list>

namespace kvr::tessel::cdb {
namespace {

// Leading bytes fill from index 0 and the rest stay zero, so callers pass at most twelve.
Cdb Twelve(std::initializer_list<uint8_t> leading) {
  Cdb bytes(12, 0);
  size_t i = 0;
  for (uint8_t b : leading) bytes[i++] = b;
  return bytes;
}

// Sector 102399 (0x18FFF) with count 1 gives CF, the op, then 00 01 8F FF 00 00 01 00.
Cdb Raw(uint8_t op, uint32_t lba, uint16_t count) {
  return {0xCF,         op, uint8_t(lba >> 24),  uint8_t(lba >> 16), uint8_t(lba >> 8),
          uint8_t(lba), 0,  uint8_t(count >> 8), uint8_t(count),     0};
}

// Only the low 24 bits of the address are sent, so 0xFE00 gives 00 FE 00.
Cdb SerialFlash(uint8_t op, uint32_t address) {
  return Twelve({0xFF, 0x04, op, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)});
}

}  // namespace

Cdb Inquiry() { return {0x12, 0, 0, 0, kInquiryBytes, 0, 0, 0, 0, 0}; }
Cdb DeviceState() { return Twelve({0xCF, 0x38, 0x04}); }
Cdb ConfigBlockRead() { return Twelve({0xDF, 0x10, 0x00, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0xFA}); }
Cdb ConfigBlockWrite() { return Twelve({0xDF, 0x00, 0x00, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0xFB}); }
Cdb RawRead(uint32_t lba, uint16_t count) { return Raw(0x31, lba, count); }
Cdb RawWrite(uint32_t lba, uint16_t count) { return Raw(0x32, lba, count); }
Cdb BridgeRegisterRead() { return Twelve({0xDF, 0x10, 0x00, 0x00, 0x01, 0x00, 0x72, 0x0F, 0, 0, 0, 0xFD}); }
Cdb AtaIdentify(uint8_t driveSelect) { return Twelve({0xDF, 0x10, 0x00, 0x02, 0, 0, 0, 0, 0, 0, driveSelect, 0xEC}); }
// Mode and SensorReadOut build six-byte blocks directly rather than through Twelve.
Cdb Mode(uint8_t mode) { return {0xCF, 0x30, mode, 0, 0, 0}; }
Cdb LoginState() { return Twelve({0xCF, 0x41}); }
// The guard bytes keep a stray CF 39 from locking the data by accident.
Cdb DataProtection() { return Twelve({0xCF, 0x39, 0x33, 0x59}); }
Cdb SensorPower(bool on) { return Twelve({0xCF, 0x90, 0x00, uint8_t(on ? 1 : 0)}); }
Cdb SensorCapture(uint8_t kk, const uint8_t p[5]) { return {0xCF, 0x20, kk, 0, p[0], p[1], p[2], p[3], p[4], 0}; }
Cdb SensorReadOut() { return {0xCF, 0x21, 0, 0, 0, 0x06}; }
Cdb FirmwareVersion() { return Twelve({0xE0, 0xF4, 0xE7}); }

Cdb SerialFlashStatus() { return Twelve({0xFF, 0x04, 0x12}); }
Cdb SerialFlashInformation() { return Twelve({0xFF, 0x04, 0x15, 0x04}); }
Cdb SerialFlashRead(uint32_t address) { return SerialFlash(0x10, address); }
Cdb SerialFlashWrite(uint32_t address) { return SerialFlash(0x11, address); }
Cdb SerialFlashErase(uint32_t address) { return SerialFlash(0x14, address); }
Cdb ParallelFlashStatus() { return Twelve({0xFF, 0x04, 0x00}); }
Cdb ParallelFlashPrepare() { return Twelve({0xFF, 0x04, 0x05}); }
Cdb ParallelFlashEraseSequence() { return Twelve({0xFF, 0x04, 0x04}); }
Cdb ParallelFlashStartErase() { return Twelve({0xFF, 0x04, 0x01}); }
// Unlike the serial family, the 16-bit address goes low byte first, so 0x0400 gives 00 04.
Cdb ParallelFlashRead(uint16_t address) { return Twelve({0xFF, 0x04, 0x03, uint8_t(address), uint8_t(address >> 8)}); }
Cdb ParallelFlashProgram(bool shortAddresses) {
  // Short addressing narrows 0x55 to 0x05 in bytes 4 and 8 and 0x2A to 0x02 in byte 6.
  const uint8_t xx = shortAddresses ? 0x05 : 0x55, yy = shortAddresses ? 0x02 : 0x2A;
  return {0xFF, 0x04, 0x02, 0x55, xx, 0xAA, yy, 0x55, xx, 0xAA, 0x55, 0xA0};
}

// The static local is built once on the first call, so every call returns the same 18 bytes at the
// same address.
const std::array<uint8_t, 18>& ChipEraseSequence() {
  static const std::array<uint8_t, 18> sequence{0x55, 0x55, 0xAA, 0x2A, 0x55, 0x55, 0x55, 0x55, 0xAA,
                                                0x2A, 0x55, 0x55, 0xAA, 0x55, 0x80, 0xAA, 0x55, 0x10};
  return sequence;
}

}  // namespace kvr::tessel::cdb

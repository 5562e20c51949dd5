// The flash memory that holds the bridge's 64 KB firmware, behind the FF 04
// command family. Programming only clears bits (as real flash does), so an
// image written without an erase reads back wrong; commands sent while the
// chip is busy after an erase or program are refused.
//
// Serial flash (kind-5 bridges): 32 KB erase blocks, 512-byte writes, a
// status byte whose bit 0 is set while busy.
// Parallel flash (kind-6 bridges): a JEDEC chip erase (preparation, the
// six-write unlock sequence, start) and a whole-image program whose unlock
// addresses must be those the chip decodes (5555/2AAA, or 555/2AA for chips
// that see only 11 address bits, which also accept the long form).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/device_settings.h"
#include "emulator/sensor_clock.h"

namespace kvr::emulator {

constexpr size_t kFlashBytes = 65536;

class BridgeFlash {
 public:
  enum class Result { Ok, Refused, Busy };

  BridgeFlash(FlashChip chip, DeviceClock* clock);

  bool Load(const std::string& path, std::string* error);  // a missing file is an erased chip
  bool Save(const std::string& path, std::string* error) const;

  const std::vector<uint8_t>& Contents() const { return contents_; }
  bool Busy();

  // One FF 04 command: `cdb` holds its 12 bytes; `data` its data (in or out).
  Result Execute(const uint8_t* cdb, bool dataIn, uint8_t* data, size_t length, bool* changed);

  static constexpr uint64_t kEraseMicroseconds = 40000;
  static constexpr uint64_t kBlockWriteMicroseconds = 2000;
  static constexpr uint64_t kChipEraseMicroseconds = 80000;
  static constexpr uint64_t kImageProgramMicroseconds = 200000;

 private:
  Result Serial(const uint8_t* cdb, bool dataIn, uint8_t* data, size_t length, bool* changed);
  Result Parallel(const uint8_t* cdb, bool dataIn, uint8_t* data, size_t length, bool* changed);
  void BusyFor(uint64_t microseconds) { busyUntil_ = clock_->NowMicroseconds() + microseconds; }
  uint16_t AddressMask() const { return chip_ == FlashChip::Parallel555 ? 0x07FF : 0x7FFF; }

  FlashChip chip_;
  DeviceClock* clock_;
  std::vector<uint8_t> contents_;
  uint64_t busyUntil_ = 0;
  enum class EraseStep { Idle, Prepared, Unlocked } eraseStep_ = EraseStep::Idle;
};

}  // namespace kvr::emulator

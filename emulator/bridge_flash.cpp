/*
 * Emulates the bridge's 64 KB firmware flash. Execute sends each FF 04 command, decoded from its
 * sub-command byte cdb[2], to Serial or Parallel according to the chip kind. The contents start
 * erased (0xFF), and programming ANDs data into them. Erase and program set busyUntil_ from the
 * shared DeviceClock, and only status commands are answered until that time passes. The parallel
 * chip also carries eraseStep_ from one call to the next, so a chip erase only works as
 * preparation, then unlock, then start. The changed flag tells the caller that the contents were
 * modified; Load and Save move them to and from a file.
 */
#include "emulator/bridge_flash.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace kvr::emulator {

namespace {
// Bytes 3 to 5 are read big-endian. For example, 00 80 00 gives 0x008000, which is 32768.
uint32_t Address24(const uint8_t* cdb) { return (uint32_t{cdb[3]} << 16) | (uint32_t{cdb[4]} << 8) | cdb[5]; }

// Reads up to cdb[11], so cdb must hold all 12 bytes.
bool RestZero(const uint8_t* cdb, size_t from) {
  return std::all_of(cdb + from, cdb + 12, [](uint8_t b) { return b == 0; });
}
}  // namespace

BridgeFlash::BridgeFlash(FlashChip chip, DeviceClock* clock)
    : chip_(chip), clock_(clock), contents_(kFlashBytes, 0xFF) {}

// A file that cannot be opened leaves an erased chip and returns true. A size other than 65536
// returns false and leaves the contents untouched.
bool BridgeFlash::Load(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    contents_.assign(kFlashBytes, 0xFF);
    return true;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() != kFlashBytes) {
    *error = path + " must hold 65536 bytes";
    return false;
  }
  contents_ = std::move(bytes);
  return true;
}

bool BridgeFlash::Save(const std::string& path, std::string* error) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(contents_.data()), static_cast<std::streamsize>(contents_.size()));
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

// Strictly less than, so advancing the clock by exactly the busy duration ends the busy period.
bool BridgeFlash::Busy() { return clock_->NowMicroseconds() < busyUntil_; }

BridgeFlash::Result BridgeFlash::Execute(const uint8_t* cdb, bool dataIn, uint8_t* data, size_t length, bool* changed) {
  *changed = false;
  return chip_ == FlashChip::Serial64K ? Serial(cdb, dataIn, data, length, changed)
                                       : Parallel(cdb, dataIn, data, length, changed);
}

BridgeFlash::Result BridgeFlash::Serial(const uint8_t* cdb, bool dataIn, uint8_t* data, size_t length, bool* changed) {
  uint8_t sub = cdb[2];
  // Status is checked before Busy, so it can be polled while the chip is busy.
  if (sub == 0x12) {  // status
    if (!dataIn || length != 1 || !RestZero(cdb, 3)) return Result::Refused;
    data[0] = Busy() ? 0x01 : 0x00;
    return Result::Ok;
  }
  if (sub == 0x15) {  // chip information: a 64 KB serial flash
    if (!dataIn || length != 4 || cdb[3] != 0x04 || !RestZero(cdb, 4)) return Result::Refused;
    const uint8_t info[4] = {0x4B, 0x56, 0x10, 0x00};
    std::copy(info, info + 4, data);
    return Result::Ok;
  }
  // This check comes before the busy test, so a malformed address command is refused even while
  // the chip is busy. Unknown sub-codes are answered Busy while busy.
  if (!RestZero(cdb, 6)) return Result::Refused;
  uint32_t address = Address24(cdb);
  if (Busy()) return Result::Busy;
  switch (sub) {
    case 0x10:  // read
      // Address is checked first, so the subtraction cannot wrap. For example, 0xFF00 with 512
      // bytes exceeds 65536 and is refused.
      if (!dataIn || length == 0 || address >= kFlashBytes || length > kFlashBytes - address) return Result::Refused;
      std::copy_n(contents_.begin() + address, length, data);
      return Result::Ok;
    case 0x11:  // write one 512-byte block: bits can only be cleared
      if (dataIn || length != 512 || address % 512 != 0 || address >= kFlashBytes) return Result::Refused;
      // Each byte ANDs with the old one. For example, writing 0x3C over 0xF0 leaves 0x30.
      for (size_t i = 0; i < 512; ++i) contents_[address + i] &= data[i];
      BusyFor(kBlockWriteMicroseconds);
      *changed = true;
      return Result::Ok;
    case 0x14: {  // erase the 32 KB block holding the address
      if (length != 0 || address >= kFlashBytes) return Result::Refused;
      // The low 15 bits are cleared. For example, 0x9ABC starts the erase at 0x8000.
      uint32_t start = address & ~uint32_t{0x7FFF};
      std::fill_n(contents_.begin() + start, 0x8000, 0xFF);
      BusyFor(kEraseMicroseconds);
      *changed = true;
      return Result::Ok;
    }
    default:
      return Result::Refused;
  }
}

BridgeFlash::Result BridgeFlash::Parallel(const uint8_t* cdb, bool dataIn, uint8_t* data, size_t length,
                                          bool* changed) {
  uint8_t sub = cdb[2];
  EraseStep step = eraseStep_;
  // Only status restores the saved step, so status polls may sit between erase steps without
  // breaking the sequence.
  eraseStep_ = EraseStep::Idle;  // any command other than the next erase step breaks the sequence
  if (sub == 0x00) {             // status
    if (!dataIn || length != 4 || !RestZero(cdb, 3)) return Result::Refused;
    std::fill_n(data, 4, 0);
    data[0] = Busy() ? 0x80 : 0x00;
    eraseStep_ = step;
    return Result::Ok;
  }
  if (Busy()) return Result::Busy;
  switch (sub) {
    case 0x05:  // preparation
      if (length != 0 || !RestZero(cdb, 3)) return Result::Refused;
      eraseStep_ = EraseStep::Prepared;
      return Result::Ok;
    case 0x04: {  // chip-erase unlock sequence: six little-endian addresses, then six data bytes
      // The step was already reset to Idle, so a refused unlock needs a new preparation before it
      // can be retried.
      if (dataIn || length != 18 || !RestZero(cdb, 3) || step != EraseStep::Prepared) return Result::Refused;
      const uint16_t addresses[6] = {0x5555, 0x2AAA, 0x5555, 0x5555, 0x2AAA, 0x5555};
      const uint8_t values[6] = {0xAA, 0x55, 0x80, 0xAA, 0x55, 0x10};
      for (int i = 0; i < 6; ++i) {
        // Each address comes from a little-endian byte pair. For example, AA 2A gives 0x2AAA.
        uint16_t address = static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        // With the 0x07FF mask of Parallel555, both 0x0555 and 0x5555 match 0x5555.
        if ((address & AddressMask()) != (addresses[i] & AddressMask()) || data[12 + i] != values[i])
          return Result::Refused;
      }
      eraseStep_ = EraseStep::Unlocked;
      return Result::Ok;
    }
    case 0x01:  // start of erase
      if (length != 0 || !RestZero(cdb, 3) || step != EraseStep::Unlocked) return Result::Refused;
      std::fill(contents_.begin(), contents_.end(), 0xFF);
      BusyFor(kChipEraseMicroseconds);
      *changed = true;
      return Result::Ok;
    case 0x03: {  // read from a 16-bit address
      // A 16-bit address can be at most 65535, so the length check alone keeps the copy inside the
      // flash. For example, 0xFC00 with 1024 bytes ends exactly at 65536.
      uint32_t address = cdb[3] | (uint32_t{cdb[4]} << 8);
      if (!dataIn || length == 0 || !RestZero(cdb, 5) || length > kFlashBytes - address) return Result::Refused;
      std::copy_n(contents_.begin() + address, length, data);
      return Result::Ok;
    }
    case 0x02: {  // program the whole image after the byte-program unlock
      uint16_t a1 = static_cast<uint16_t>(cdb[3] | (cdb[4] << 8));
      uint16_t a2 = static_cast<uint16_t>(cdb[5] | (cdb[6] << 8));
      uint16_t a3 = static_cast<uint16_t>(cdb[7] | (cdb[8] << 8));
      uint16_t mask = AddressMask();
      bool unlock = (a1 & mask) == (0x5555 & mask) && (a2 & mask) == (0x2AAA & mask) &&
                    (a3 & mask) == (0x5555 & mask) && cdb[9] == 0xAA && cdb[10] == 0x55 && cdb[11] == 0xA0;
      // A chip decoding 15 address bits ignores the short 555/2AA form.
      bool fullAddresses = chip_ == FlashChip::Parallel555 || (a1 == 0x5555 && a2 == 0x2AAA && a3 == 0x5555);
      if (dataIn || length != kFlashBytes || !unlock || !fullAddresses) return Result::Refused;
      // No erase step is required, but unerased bytes end up as the AND of the old and new
      // contents.
      for (size_t i = 0; i < kFlashBytes; ++i) contents_[i] &= data[i];
      BusyFor(kImageProgramMicroseconds);
      *changed = true;
      return Result::Ok;
    }
    default:
      return Result::Refused;
  }
}

}  // namespace kvr::emulator

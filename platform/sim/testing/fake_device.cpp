/*
 * Builds test media and a fake storage device for the emulator. Helpers write little-endian fields
 * and space-padded text into sector images: FAT32 and FAT16 boot sectors, a partition table, an
 * ISO 9660 volume, and media loaded from raw disk images. FakeDevice holds one FakeMedium per
 * logical unit and answers a few SCSI commands and standard descriptor requests. Present and
 * SetPluggedIn change what it shows and bump generation_, and ExecuteScsi logs each command's
 * opcode and unit for Commands.
 */
#include "fake_device.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace kvr::platform::sim::testing {
namespace {

void Put16(std::vector<uint8_t>& s, size_t at, uint16_t v) {
  s[at] = static_cast<uint8_t>(v);
  s[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Text longer than width is cut off, and shorter text is padded with spaces.
void PutText(std::vector<uint8_t>& s, size_t at, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) s[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

// Builds a SCSI CHECK CONDITION (status 2) with fixed-format sense data: response code 0x70, the
// sense key in byte 2, an additional length of ten in byte 7 and the additional sense code in byte
// 12.
emulator::ScsiOutcome CheckCondition(uint8_t key, uint8_t asc) {
  emulator::ScsiOutcome outcome;
  outcome.scsiStatus = 2;
  outcome.senseData.assign(18, 0);
  outcome.senseData[0] = 0x70;
  outcome.senseData[2] = key;
  outcome.senseData[7] = 10;
  outcome.senseData[12] = asc;
  return outcome;
}

}  // namespace

// Blocks are created zero-filled on first touch, so one write can span several: with blockSize
// 512, four bytes at offset 510 land at bytes 510 and 511 of block 0 and bytes 0 and 1 of block 1.
// blockCount is not checked.
void FakeMedium::Write(uint64_t byteOffset, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint64_t at = byteOffset + i;
    auto& block = blocks[at / blockSize];
    if (block.empty()) block.assign(blockSize, 0);
    block[at % blockSize] = bytes[i];
  }
}

std::vector<uint8_t> Fat32BootSector(uint32_t serial, const std::string& label, uint32_t totalSectors) {
  std::vector<uint8_t> s(512, 0);
  s[0] = 0xEB, s[1] = 0x58, s[2] = 0x90;
  PutText(s, 3, "MSWIN4.1", 8);
  Put16(s, 11, 512);
  s[13] = 8;         // sectors per cluster
  Put16(s, 14, 32);  // reserved
  s[16] = 2;         // FATs
  s[21] = 0xF8;
  Put32(s, 32, totalSectors);
  // Four bytes per eight-sector cluster, rounded up to whole sectors over all sectors: 65536
  // sectors give 8192 clusters, 32768 bytes and 64 sectors.
  Put32(s, 36, (totalSectors / 8 * 4 + 511) / 512);  // sectors per FAT
  Put32(s, 44, 2);                                   // root cluster
  Put16(s, 48, 1);                                   // FSInfo sector
  s[66] = 0x29;
  Put32(s, 67, serial);
  PutText(s, 71, label, 11);
  PutText(s, 82, "FAT32", 8);
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

std::vector<uint8_t> Fat16BootSector(uint32_t serial, const std::string& label, uint32_t totalSectors) {
  std::vector<uint8_t> s(512, 0);
  s[0] = 0xEB, s[1] = 0x3C, s[2] = 0x90;
  PutText(s, 3, "MSWIN4.1", 8);
  Put16(s, 11, 512);
  s[13] = 4;
  Put16(s, 14, 1);
  s[16] = 2;
  Put16(s, 17, 512);  // root entries
  // Counts below 65536 go in the 16-bit total at offset 19; larger ones go in the 32-bit total at
  // 32, and the 16-bit field stays zero.
  if (totalSectors < 0x10000)
    Put16(s, 19, static_cast<uint16_t>(totalSectors));
  else
    Put32(s, 32, totalSectors);
  s[21] = 0xF8;
  // Two bytes per four-sector cluster: 40000 sectors give 10000 clusters, 20000 bytes and (20000 +
  // 511) / 512 = 40 sectors.
  Put16(s, 22, static_cast<uint16_t>((totalSectors / 4 * 2 + 511) / 512));
  s[38] = 0x29;
  Put32(s, 39, serial);
  PutText(s, 43, label, 11);
  PutText(s, 54, "FAT16", 8);
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

std::vector<uint8_t> BootRecord(const std::vector<PartitionEntry>& entries) {
  std::vector<uint8_t> s(512, 0);
  // Only four sixteen-byte entries fit from offset 446, so extra entries are ignored; the boot
  // flag and CHS fields stay zero.
  for (size_t i = 0; i < entries.size() && i < 4; ++i) {
    const size_t at = 446 + 16 * i;
    s[at + 4] = entries[i].type;
    Put32(s, at + 8, entries[i].start);
    Put32(s, at + 12, entries[i].sectors);
  }
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

FakeMedium IsoMedium(const std::string& label, uint32_t blocks) {
  FakeMedium medium;
  medium.kind = emulator::UnitKind::CdRom;
  medium.blockSize = 2048;
  medium.blockCount = blocks;
  std::vector<uint8_t> d(2048, 0);
  d[0] = 1;
  std::memcpy(&d[1], "CD001", 5);
  d[6] = 1;
  PutText(d, 8, "", 32);
  PutText(d, 40, label, 32);
  Put32(d, 80, blocks);
  // The volume size is stored in both byte orders: little-endian at 80 and big-endian at 84.
  for (int i = 0; i < 4; ++i) d[84 + i] = static_cast<uint8_t>(blocks >> (8 * (3 - i)));
  Put16(d, 128, 2048);
  // This is the big-endian half of the 2048 block size, so bytes 130 and 131 read 0x08 0x00.
  d[130] = 0x08;
  std::vector<uint8_t> terminator(2048, 0);
  terminator[0] = 0xFF;
  std::memcpy(&terminator[1], "CD001", 5);
  terminator[6] = 1;
  // The primary volume descriptor sits at block 16 and the set terminator at block 17; every other
  // block reads as zeros.
  medium.blocks[16] = d;
  medium.blocks[17] = terminator;
  return medium;
}

// Keeps only sectors that hold a nonzero byte, keyed by LBA. blockCount counts whole 512-byte
// sectors, so a trailing partial sector is dropped and a missing file gives zero blocks.
FakeMedium DiskImageFile(const std::string& path) {
  FakeMedium medium;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> sector(512);
  uint64_t lba = 0;
  while (in.read(reinterpret_cast<char*>(sector.data()), 512)) {
    if (std::any_of(sector.begin(), sector.end(), [](uint8_t b) { return b != 0; })) medium.blocks[lba] = sector;
    ++lba;
  }
  medium.blockCount = lba;
  return medium;
}

FakeDevice::FakeDevice(std::string serial, std::vector<FakeMedium> units)
    : serial_(std::move(serial)), units_(std::move(units)) {}

void FakeDevice::Present(std::vector<FakeMedium> units) {
  std::lock_guard<std::mutex> lock(mutex_);
  units_ = std::move(units);
  ++generation_;
}

void FakeDevice::SetPluggedIn(bool plugged) {
  plugged_ = plugged;
  ++generation_;
}

std::vector<std::pair<uint8_t, int>> FakeDevice::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

std::vector<emulator::PresentedUnit> FakeDevice::Presentation() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<emulator::PresentedUnit> units;
  for (size_t i = 0; i < units_.size(); ++i)
    units.push_back({static_cast<int>(i), units_[i].kind, units_[i].blockSize, units_[i].blockCount});
  return units;
}

emulator::ScsiOutcome FakeDevice::ExecuteScsi(int lun, const uint8_t* cdb, size_t cdbLength,
                                              emulator::DataDirection direction, uint8_t* data, size_t dataLength) {
  std::lock_guard<std::mutex> lock(mutex_);
  emulator::ScsiOutcome outcome;
  // An unplugged device reports deviceGone and logs nothing.
  if (!plugged_) {
    outcome.deviceGone = true;
    return outcome;
  }
  // The command is logged before any check, so rejected commands also appear in Commands.
  commands_.emplace_back(cdb[0], lun);
  // A unit index out of range, or a CDB shorter than six bytes, gets ILLEGAL REQUEST (sense key 5)
  // with code 0x25.
  if (lun < 0 || static_cast<size_t>(lun) >= units_.size() || cdbLength < 6) return CheckCondition(5, 0x25);
  FakeMedium& unit = units_[lun];
  switch (cdb[0]) {
    case 0x00:  // TEST UNIT READY
      return outcome;
    case 0x12: {  // INQUIRY: the bridge family mark at 36..38, the unit at 42
      std::vector<uint8_t> answer(80, 0);
      answer[0] = unit.kind == emulator::UnitKind::CdRom ? 0x05 : 0x00;
      answer[1] = removable_ ? 0x80 : 0;
      answer[2] = 2, answer[3] = 2, answer[4] = 75;
      PutText(answer, 8, "JMicron", 8);
      PutText(answer, 16, "USB to ATA/ATAPI", 16);
      PutText(answer, 32, "0100", 4);
      if (bridge_) answer[36] = 'j', answer[37] = '3', answer[38] = '3', answer[39] = '6';
      answer[42] = static_cast<uint8_t>(lun);
      // The reply is limited by the buffer, by the allocation length in byte 4 and by the 80 bytes
      // built. With an allocation length of 36, neither the family mark at 36 nor the unit at 42
      // is sent.
      const size_t n = std::min<size_t>({dataLength, cdb[4], answer.size()});
      std::memcpy(data, answer.data(), n);
      outcome.bytesTransferred = n;
      return outcome;
    }
    case 0x25: {  // READ CAPACITY(10)
      // A unit with no blocks has no medium, so it gets NOT READY (key 2) with code 0x3A.
      if (unit.blockCount == 0) return CheckCondition(2, 0x3A);
      if (dataLength < 8) return CheckCondition(5, 0x24);
      // Returns the last LBA and the block size, both big-endian: 1000 blocks of 512 bytes give 00
      // 00 03 E7 and 00 00 02 00.
      const uint32_t last = static_cast<uint32_t>(unit.blockCount - 1);
      for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(last >> (8 * (3 - i)));
      for (int i = 0; i < 4; ++i) data[4 + i] = static_cast<uint8_t>(unit.blockSize >> (8 * (3 - i)));
      outcome.bytesTransferred = 8;
      return outcome;
    }
    case 0x28:    // READ(10)
    case 0x2A: {  // WRITE(10)
      if (unit.blockCount == 0) return CheckCondition(2, 0x3A);
      // The LBA comes from bytes 2 to 5 and the block count from bytes 7 and 8, both big-endian. A
      // count of zero transfers nothing.
      const uint64_t lba = static_cast<uint64_t>(cdb[2]) << 24 | cdb[3] << 16 | cdb[4] << 8 | cdb[5];
      const uint32_t count = static_cast<uint32_t>(cdb[7] << 8 | cdb[8]);
      // A range past the end gets code 0x21. A short buffer, or a direction that does not match
      // the opcode, gets code 0x24.
      if (lba + count > unit.blockCount) return CheckCondition(5, 0x21);
      const size_t bytes = static_cast<size_t>(count) * unit.blockSize;
      if (dataLength < bytes) return CheckCondition(5, 0x24);
      const bool write = cdb[0] == 0x2A;
      if (write != (direction == emulator::DataDirection::Out)) return CheckCondition(5, 0x24);
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t* at = data + static_cast<size_t>(i) * unit.blockSize;
        if (write) {
          unit.blocks[lba + i].assign(at, at + unit.blockSize);
        } else {
          // Blocks that were never written read as zeros.
          const auto found = unit.blocks.find(lba + i);
          if (found == unit.blocks.end())
            std::memset(at, 0, unit.blockSize);
          else
            std::memcpy(at, found->second.data(), unit.blockSize);
        }
      }
      outcome.bytesTransferred = bytes;
      return outcome;
    }
    default:
      return CheckCondition(5, 0x20);  // invalid command operation code
  }
}

emulator::ControlOutcome FakeDevice::ControlTransfer(const emulator::UsbSetupPacket& setup, uint8_t* data,
                                                     size_t dataLength) {
  emulator::ControlOutcome outcome;
  if (!plugged_) {
    outcome.deviceGone = true;
    return outcome;
  }
  // Only standard device-to-host GET_DESCRIPTOR requests (type 0x80, request 6) are answered.
  // Anything else returns the default outcome, which stands for a stall.
  if (setup.requestType != 0x80 || setup.request != 6) return outcome;  // stall
  std::vector<uint8_t> answer;
  // The descriptor type is the high byte of value. Types 1 and 2 return fixed tables, and any
  // other type except 0xCF stalls.
  const uint8_t type = static_cast<uint8_t>(setup.value >> 8);
  if (type == 1) {
    answer = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x2D, 0x15, 0x39, 0x23, 0x00, 0x01, 1, 2, 3, 1};
  } else if (type == 2) {
    answer = {9,    2, 32, 0, 1,    1, 0,    0x80, 50, 9, 4, 0,    0, 2,    8,    6,
              0x50, 0, 7,  5, 0x81, 2, 0x00, 0x02, 0,  7, 5, 0x02, 2, 0x00, 0x02, 0};
  } else if (type == 0xCF) {
    // Vendor requests: answer the sub-code and index, repeated, so tests can see them arrive.
    for (size_t i = 0; i < setup.length; ++i)
      answer.push_back(static_cast<uint8_t>(i % 2 == 0 ? setup.value & 0xFF : setup.index & 0xFF));
  } else {
    return outcome;
  }
  // The reply is clipped to the answer, the requested length and the buffer. In the vendor case,
  // value 0xCF12 with index 3 and length 4 gives 12 03 12 03.
  const size_t n = std::min<size_t>({answer.size(), setup.length, dataLength});
  std::memcpy(data, answer.data(), n);
  outcome.bytesTransferred = static_cast<int>(n);
  return outcome;
}

}  // namespace kvr::platform::sim::testing

/*
 * Builds and reads the fixed byte layouts the device commands exchange: a size-marker sector, an
 * identity record, configuration blocks derived from the current one, 512-byte blocks packed into
 * two hidden-area sectors, drive IDENTIFY data, and sensor captures turned into 192-column grey
 * images with a defect check. Every function works on caller-owned buffers of the sizes its
 * offsets imply and checks no bounds.
 */
#include "device_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "raw_sector_map.h"

namespace kvr::tessel {
namespace {

void PutLittle32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

constexpr int kImageColumns = 192;

}  // namespace

// Zero sector with the four-byte tag at 504 and `publicSectors` big-endian at 508..511: 0x00012345
// becomes 00 01 23 45, read back by SizeMarkerPublicSectors.
Sector SizeMarker(uint32_t publicSectors) {
  Sector sector{};
  std::memcpy(&sector[504], "JM36", 4);
  for (int i = 0; i < 4; ++i) sector[508 + i] = static_cast<uint8_t>(publicSectors >> (24 - 8 * i));
  return sector;
}

uint32_t SizeMarkerPublicSectors(const uint8_t* sector) {
  return (uint32_t{sector[508]} << 24) | (uint32_t{sector[509]} << 16) | (uint32_t{sector[510]} << 8) | sector[511];
}

Sector IdentityRecord(const IdentityFields& f) {
  Sector record{};
  static const char* const kKindCodes[] = {"00", "10", "20", "30", "40", "50"};
  const char* code = f.productKind >= 1 && f.productKind <= 6 ? kKindCodes[f.productKind - 1] : "FF";
  char text[17];
  // Two code characters ("FF" outside kinds 1..6) and seven two-digit hex fields make exactly 16
  // characters plus the NUL; each field is cut to its low byte, so month 12 prints "0C".
  std::snprintf(text, sizeof text, "%s%02X%02X%02X%02X%02X%02X%02X", code, f.time.year & 0xFF, f.time.month & 0xFF,
                f.time.day & 0xFF, f.time.hour & 0xFF, f.time.minute & 0xFF, f.time.second & 0xFF,
                f.time.milliseconds & 0xFF);
  std::memcpy(record.data(), text, 16);
  record[32] = f.diskType;
  record[48] = static_cast<uint8_t>(f.usbType);
  const uint8_t binaryTime[6] = {static_cast<uint8_t>(f.time.year - 2000), static_cast<uint8_t>(f.time.month),
                                 static_cast<uint8_t>(f.time.day),         static_cast<uint8_t>(f.time.hour),
                                 static_cast<uint8_t>(f.time.minute),      static_cast<uint8_t>(f.time.second)};
  std::memcpy(&record[64], binaryTime, 6);
  PutLittle32(&record[224], kFirstAreaStart);
  PutLittle32(&record[228], kFirstAreaSectors);
  PutLittle32(&record[232], f.publicSectors);
  // Sectors left after the first area and the public area; capacity must cover them, as the
  // unsigned difference would otherwise wrap.
  PutLittle32(&record[236], f.capacity - kFirstAreaStart - kFirstAreaSectors - f.publicSectors);
  PutLittle32(&record[244], kThirdLayoutValue);
  PutLittle32(&record[248], kPublicStart);
  PutLittle32(&record[252], kPublicStart + f.publicSectors);
  return record;
}

ConfigBlock DefaultConfigBlock() {
  ConfigBlock block{};
  const std::pair<size_t, std::vector<uint8_t>> fields[] = {{0, {0x2D, 0x15, 0x39, 0x23}},
                                                            {6, {0x01, 0x02, 0x05, 0x01}},
                                                            {12, {0x02, 0x03}},
                                                            {52, {0x02, 0x03}},
                                                            {96, {0x02, 0x03}},
                                                            {124, {0x08, 0xB6, 'J', 'M'}}};
  for (const auto& [offset, bytes] : fields) std::copy(bytes.begin(), bytes.end(), block.begin() + offset);
  return block;
}

bool HasConfigSignature(const uint8_t* block) { return block[126] == 'J' && block[127] == 'M'; }

ConfigBlock ConfigForVidPid(const uint8_t* current, const uint8_t vendor[2], const uint8_t product[2]) {
  ConfigBlock block = DefaultConfigBlock();
  if (HasConfigSignature(current)) {
    block[8] = current[8];
    std::copy(current + 96, current + 124, block.begin() + 96);
  }
  block[0] = vendor[0];
  block[1] = vendor[1];
  block[2] = product[0];
  block[3] = product[1];
  return block;
}

ConfigBlock ConfigForSerial(const uint8_t* current, const std::string& serial) {
  ConfigBlock block = DefaultConfigBlock();
  if (HasConfigSignature(current)) {
    std::copy(current, current + 4, block.begin());
  } else {
    const uint8_t ids[4] = {0x2D, 0x15, 0x35, 0x23};
    std::copy(ids, ids + 4, block.begin());
  }
  block[8] = 3;
  block[96] = 26;
  block[97] = 3;
  // Even positions 98..120 start as '0'; serial characters go to 120, 118 and downward, so "AB"
  // lands at 120 and 118. Position 98 then becomes 'F', overwriting a twelfth character.
  for (size_t position = 98; position <= 120; position += 2) block[position] = '0';
  const size_t used = std::min<size_t>(serial.size(), 12);
  for (size_t i = 0; i < used; ++i) block[120 - 2 * i] = static_cast<uint8_t>(serial[i]);
  block[98] = 'F';
  return block;
}

// The first 384 bytes open the first sector, the last 128 open the second, and the rest of both is
// zero; UnpackHiddenBlock reverses it.
void PackHiddenBlock(const uint8_t* block, uint8_t* twoSectors) {
  std::memset(twoSectors, 0, 1024);
  std::memcpy(twoSectors, block, 384);
  std::memcpy(twoSectors + 512, block + 384, 128);
}

void UnpackHiddenBlock(const uint8_t* twoSectors, uint8_t* block) {
  std::memcpy(block, twoSectors, 384);
  std::memcpy(block + 384, twoSectors + 512, 128);
}

bool HiddenRangeFits(uint32_t firstBlock, uint16_t count) {
  // Each block takes two sectors from kHiddenAreaFirst on; 64-bit sums keep large arguments from
  // wrapping, and the last sector used must not pass kHiddenAreaLast.
  return 2 * uint64_t{count} + 2 * uint64_t{firstBlock} + kHiddenAreaFirst <= kHiddenAreaLast + 1;
}

uint8_t DriveSelect(uint8_t bridgeRegister) {
  if (bridgeRegister & 0x40) return 0xB0;
  if (bridgeRegister & 0x04) return 0xA0;
  return 0x00;
}

uint32_t IdentifyCapacity(const uint8_t* identify) {
  // Byte 167 is the high byte of word 83, so this tests bit 10; set, the count comes from word
  // 100, otherwise word 60, low 32 bits only.
  const bool lba48 = (identify[2 * 83 + 1] & 0x04) != 0;
  const uint8_t* words = identify + (lba48 ? 200 : 120);
  return uint32_t{words[0]} | (uint32_t{words[1]} << 8) | (uint32_t{words[2]} << 16) | (uint32_t{words[3]} << 24);
}

void IdentifyString(const uint8_t* identify, size_t from, size_t length, uint8_t* out) {
  // Swaps the two bytes of each word; an odd `length` leaves the last output byte unwritten.
  for (size_t i = 0; i + 1 < length; i += 2) {
    out[i] = identify[from + i + 1];
    out[i + 1] = identify[from + i];
  }
}

// Reads 769 bytes, skipping the first; four bytes per column, two 4-bit pixels per byte, give 8
// rows, with k = 0 in column 191. Nibble 0 gives 255, 15 gives 15.
void ConvertKind5Capture(const uint8_t* capture, uint8_t* image) {
  for (int k = 0; k < kImageColumns; ++k)
    for (int i = 0; i < 4; ++i) {
      const uint8_t b = capture[4 * k + i + 1];
      const int column = kImageColumns - 1 - k;
      image[(2 * i) * kImageColumns + column] = static_cast<uint8_t>(255 - (b >> 4) * 16);
      image[(2 * i + 1) * kImageColumns + column] = static_cast<uint8_t>(255 - (b & 0x0F) * 16);
    }
}

void ConvertKind6Capture(const uint8_t* capture, const uint8_t parameters[5], uint8_t* image) {
  const int lift = parameters[1] == 254 && parameters[2] == 0 && parameters[3] == 0 ? 12 : 0;
  for (int n = 0; n < 1536; ++n) {
    const uint8_t b = capture[n];
    // Bits 1..3 and 5..7 become two pixels, multiples of 32 up to 224, so b = 0xFF without lift
    // gives 31 twice.
    const int pixels[2] = {((b & 0x0E) * 16) & 0xFF, b & 0xE0};
    for (int half = 0; half < 2; ++half) {
      const int index = 2 * n + half;  // group index / 16 is the column from the right
      // 16 consecutive pixels fill one column top to bottom; 3072 fill 16 rows of 192 columns from
      // the right.
      const int column = kImageColumns - 1 - index / 16, row = index % 16;
      image[row * kImageColumns + column] = static_cast<uint8_t>(255 - (pixels[half] + lift));
    }
  }
}

bool PassesDefectTest(const uint8_t* image, bool light) {
  constexpr int kRows = 8, kFirstColumn = 10, kLastColumn = 181;
  constexpr int kOverallLimit = 9, kEdgeRowLimit = 1;
  auto defective = [&](int row, int column) {
    if (row >= kRows || column < kFirstColumn || column > kLastColumn) return false;
    const uint8_t value = image[row * kImageColumns + column];
    return light ? value < 210 : value > 50;
  };
  int overall = 0, firstRow = 0, lastRow = 0;
  for (int row = 0; row < kRows; ++row)
    for (int column = kFirstColumn; column <= kLastColumn; ++column) {
      if (!defective(row, column)) continue;
      // Two defects side by side or one above the other are a flaw, not noise.
      if (row < kRows - 1 &&
          (defective(row, column + 1) || defective(row + 1, column) || defective(row + 1, column + 1)))
        return false;
      ++overall;
      if (row == 0) ++firstRow;
      if (row == kRows - 1) ++lastRow;
    }
  // At most 9 isolated defects overall, and at most one in each of rows 0 and 7.
  return overall <= kOverallLimit && firstRow <= kEdgeRowLimit && lastRow <= kEdgeRowLimit;
}

}  // namespace kvr::tessel

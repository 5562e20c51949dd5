// The byte records Tessel writes and reads: size marker, identity record,
// the bridge's configuration block, hidden-area block packing, ATA identify
// fields, and the sensor test image with its defect test. Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ports/system_port.h"

namespace kvr::tessel {

using Sector = std::array<uint8_t, 512>;

Sector SizeMarker(uint32_t publicSectors);
// The Public size of a marker sector (the tag is not examined).
uint32_t SizeMarkerPublicSectors(const uint8_t* sector);

struct IdentityFields {
  int productKind = 3;
  platform::SystemTime time;  // UTC
  uint8_t diskType = 0;
  int usbType = 5;  // 5 or 6
  uint32_t publicSectors = 0;
  uint32_t capacity = 0;
};
Sector IdentityRecord(const IdentityFields& fields);

// The configuration block the library writes when the bridge's own lacks its signature.
using ConfigBlock = std::array<uint8_t, 128>;
ConfigBlock DefaultConfigBlock();
bool HasConfigSignature(const uint8_t* block);
// The new block for a vendor and product id change, from the current one.
ConfigBlock ConfigForVidPid(const uint8_t* current, const uint8_t vendor[2], const uint8_t product[2]);
// The new block for a serial change: 'F' then the first eleven characters reversed, '0'-padded.
ConfigBlock ConfigForSerial(const uint8_t* current, const std::string& serial);

// Hidden-area blocks of 512 bytes in pairs of sectors (384 + 128 bytes).
void PackHiddenBlock(const uint8_t* block, uint8_t* twoSectors);
void UnpackHiddenBlock(const uint8_t* twoSectors, uint8_t* block);
// True when blocks first .. first + count - 1 fit the hidden area.
bool HiddenRangeFits(uint32_t firstBlock, uint16_t count);

// ATA IDENTIFY: drive-select byte from the bridge register, capacity, strings.
uint8_t DriveSelect(uint8_t bridgeRegister);
uint32_t IdentifyCapacity(const uint8_t* identify);
// Identify bytes [from, from + length) with the bytes of each word swapped.
void IdentifyString(const uint8_t* identify, size_t from, size_t length, uint8_t* out);

// Sensor test images: kind 5 gives 8 x 192, kind 6 16 x 192 pixels.
void ConvertKind5Capture(const uint8_t* capture, uint8_t* image);
void ConvertKind6Capture(const uint8_t* capture, const uint8_t parameters[5], uint8_t* image);
// The defect test over the first 8 rows, columns 10 to 181: light test counts
// pixels below 210, dark test pixels above 50.
bool PassesDefectTest(const uint8_t* image, bool light);

}  // namespace kvr::tessel

/*
 * Writes and reads DEV_BROADCAST headers as little-endian byte vectors, whatever the host's byte
 * order. The Put and Get helpers fix the field layout that the encoders write and DecodeBroadcast
 * reads back, so an encoded header decodes to the same fields.
 */
#include "device_broadcast.h"

#include <cstring>

namespace kvr::platform {
namespace {

void Put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
// The top byte is widened to uint32_t before its shift into bit 31, so the result stays unsigned.
uint32_t Get32(const uint8_t* bytes, size_t offset) {
  return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// The first three fields are stored little-endian and data4 as raw bytes, which is how a GUID sits
// in memory on Windows.
void PutGuid(std::vector<uint8_t>& bytes, size_t offset, const Guid& guid) {
  Put32(bytes, offset, guid.data1);
  bytes[offset + 4] = static_cast<uint8_t>(guid.data2);
  bytes[offset + 5] = static_cast<uint8_t>(guid.data2 >> 8);
  bytes[offset + 6] = static_cast<uint8_t>(guid.data3);
  bytes[offset + 7] = static_cast<uint8_t>(guid.data3 >> 8);
  std::memcpy(&bytes[offset + 8], guid.data4.data(), 8);
}

Guid GetGuid(const uint8_t* bytes, size_t offset) {
  Guid guid;
  guid.data1 = Get32(bytes, offset);
  guid.data2 = static_cast<uint16_t>(bytes[offset + 4] | bytes[offset + 5] << 8);
  guid.data3 = static_cast<uint16_t>(bytes[offset + 6] | bytes[offset + 7] << 8);
  std::memcpy(guid.data4.data(), bytes + offset + 8, 8);
  return guid;
}

}  // namespace

std::vector<uint8_t> EncodeVolumeBroadcast(uint32_t unitMask, uint16_t flags) {
  // The fields end at byte 18, but the declared size is 20; bytes 8..11 are reserved and stay
  // zero.
  std::vector<uint8_t> bytes(20, 0);
  Put32(bytes, 0, 20);
  Put32(bytes, 4, kDbtDevtypVolume);
  Put32(bytes, 12, unitMask);
  bytes[16] = static_cast<uint8_t>(flags);
  bytes[17] = static_cast<uint8_t>(flags >> 8);
  return bytes;
}

std::vector<uint8_t> EncodeInterfaceBroadcast(const Guid& interfaceClass, const std::string& path) {
  // The structure ends in a one-character name array; size counts the whole text.
  std::vector<uint8_t> bytes(28 + path.size() + 1, 0);
  // A five-character path gives 28 + 5 + 1 = 34.
  Put32(bytes, 0, static_cast<uint32_t>(bytes.size()));
  Put32(bytes, 4, kDbtDevtypDeviceInterface);
  PutGuid(bytes, 12, interfaceClass);
  // The last byte keeps the vector's zero fill and ends the text.
  std::memcpy(&bytes[28], path.data(), path.size());
  return bytes;
}

std::optional<DecodedBroadcast> DecodeBroadcast(const uint8_t* header, size_t size) {
  // Twelve bytes cover the size, type and reserved fields that every header shares.
  if (!header || size < 12) return std::nullopt;
  const uint32_t declared = Get32(header, 0);
  // The declared size must fit in the bytes supplied, which keeps every later read inside `size`.
  // A larger buffer is accepted.
  if (declared < 12 || declared > size) return std::nullopt;
  DecodedBroadcast decoded;
  decoded.deviceType = Get32(header, 4);
  if (decoded.deviceType == kDbtDevtypVolume) {
    // The flags occupy bytes 16..17, so a volume header needs at least 18 bytes.
    if (declared < 18) return std::nullopt;
    decoded.unitMask = Get32(header, 12);
    decoded.flags = static_cast<uint16_t>(header[16] | header[17] << 8);
  } else if (decoded.deviceType == kDbtDevtypDeviceInterface) {
    // A device-interface header needs the 28-byte fixed part plus at least one name byte.
    if (declared < 29) return std::nullopt;
    decoded.interfaceClass = GetGuid(header, 12);
    const char* name = reinterpret_cast<const char*>(header + 28);
    // strnlen stops at the declared end, even when the name has no NUL. Any other device type
    // comes back with only deviceType set.
    decoded.path.assign(name, strnlen(name, declared - 28));
  }
  return decoded;
}

}  // namespace kvr::platform

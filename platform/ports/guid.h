// A GUID as Windows stores it, and the device-interface classes the system
// walks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kvr::platform {

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  bool operator==(const Guid& other) const {
    return data1 == other.data1 && data2 == other.data2 && data3 == other.data3 && data4 == other.data4;
  }
  bool operator!=(const Guid& other) const { return !(*this == other); }
};

// "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}" (lower case, as interface paths carry it).
std::string GuidText(const Guid& guid);
// "53f56307-b6bf-11d0-94f2-00a0c91efb8b": UuidToString's form, 36 characters.
std::string UuidText(const Guid& guid);
// UuidFromString: that form (either case) back to a GUID; nothing for any other text.
std::optional<Guid> ParseUuidText(const std::string& text);

inline constexpr Guid kDiskInterfaceClass{0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
inline constexpr Guid kCdRomInterfaceClass{
    0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
inline constexpr Guid kUsbHubInterfaceClass{
    0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};
inline constexpr Guid kUsbDeviceInterfaceClass{
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

}  // namespace kvr::platform

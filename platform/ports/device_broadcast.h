// WM_DEVICECHANGE events and the DEV_BROADCAST_* headers that come with them,
// as bytes in Windows' layout (the same for 32 and 64 bits).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "guid.h"

namespace kvr::platform {

inline constexpr uint32_t kWmDeviceChange = 0x0219;
inline constexpr uint32_t kDbtDeviceArrival = 0x8000;
inline constexpr uint32_t kDbtDeviceRemoveComplete = 0x8004;
inline constexpr uint32_t kDbtDevtypVolume = 2;
inline constexpr uint32_t kDbtDevtypDeviceInterface = 5;
inline constexpr uint16_t kDbtfMedia = 1;

// One event as a window receives it: the event code (wParam) and the header (lParam).
struct DeviceChangeEvent {
  uint32_t event = 0;
  std::vector<uint8_t> header;
};

// DEV_BROADCAST_VOLUME: size 18 rounded to 20, devicetype 2, unit mask at 12, flags at 16.
std::vector<uint8_t> EncodeVolumeBroadcast(uint32_t unitMask, uint16_t flags);
// DEV_BROADCAST_DEVICEINTERFACE_A: class GUID at 12, the path's bytes from 28, NUL-terminated.
std::vector<uint8_t> EncodeInterfaceBroadcast(const Guid& interfaceClass, const std::string& path);

struct DecodedBroadcast {
  uint32_t deviceType = 0;
  uint32_t unitMask = 0;  // volumes
  uint16_t flags = 0;     // volumes
  Guid interfaceClass;    // device interfaces
  std::string path;       // device interfaces
};
// Nothing when the header is too short for what its type announces.
std::optional<DecodedBroadcast> DecodeBroadcast(const uint8_t* header, size_t size);

}  // namespace kvr::platform

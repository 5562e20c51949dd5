// The USB hub driver's requests on a hub handle and their byte layouts
// (usbioctl.h packs them to one byte, so they are the same for 32 and 64 bits).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvr::platform::usbhub {

inline constexpr uint32_t kIoctlGetNodeInformation = 0x00220408u;
inline constexpr uint32_t kIoctlGetNodeConnectionInformation = 0x0022040Cu;
inline constexpr uint32_t kIoctlGetDescriptorFromNodeConnection = 0x00220410u;

// USB_NODE_INFORMATION: NodeType (0 hub) then the hub descriptor; 76 bytes.
inline constexpr size_t kNodeInformationSize = 76;
inline constexpr size_t kNodeType = 0;          // uint32: 0 UsbHub, 1 UsbMIParent
inline constexpr size_t kHubDescriptor = 4;     // bDescriptorLength, bDescriptorType, bNumberOfPorts ...
inline constexpr size_t kNumberOfPorts = 6;     // uint8
inline constexpr size_t kHubIsBusPowered = 75;  // uint8

// USB_NODE_CONNECTION_INFORMATION without pipes: 35 bytes. The caller sets
// ConnectionIndex (the port, from 1).
inline constexpr size_t kConnectionInformationSize = 35;
inline constexpr size_t kConnectionIndex = 0;   // uint32
inline constexpr size_t kDeviceDescriptor = 4;  // 18 bytes (idVendor at +8, idProduct at +10)
inline constexpr size_t kCurrentConfigurationValue = 22;
inline constexpr size_t kLowSpeed = 23;
inline constexpr size_t kDeviceIsHub = 24;
inline constexpr size_t kDeviceAddress = 25;      // uint16
inline constexpr size_t kNumberOfOpenPipes = 27;  // uint32
inline constexpr size_t kConnectionStatus = 31;   // uint32: 0 none, 1 connected

inline constexpr uint32_t kNoDeviceConnected = 0;
inline constexpr uint32_t kDeviceConnected = 1;

// USB_DESCRIPTOR_REQUEST: ConnectionIndex (uint32), the 8-byte setup packet,
// then the data area; the answer comes back in the same buffer.
inline constexpr size_t kDescriptorRequestHeaderSize = 12;
inline constexpr size_t kSetupPacket = 4;

}  // namespace kvr::platform::usbhub

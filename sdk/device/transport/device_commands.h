// The command operations, each described once in the forms the carriers take
// and sent on the link's carrier (transport/carrier.h). Every operation
// answers true on success.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/device/commands/vendor_commands.h"
#include "sdk/device/ridgeon_state.h"

namespace kvr::device {

// Buffers must hold: Inquiry 80, GetDeviceStatus 64, GetDeviceState and
// GetLoginState 4, GetConfigDescriptor 32 bytes.
bool Inquiry(DeviceLink& link, uint8_t* answer);
bool GetDeviceStatus(DeviceLink& link, uint8_t* answer);
bool ReadCapacity(DeviceLink& link, uint8_t* answer);
// SCSI path: `count` sectors (at most 127); hub port: count × 512 bytes (3072 at most).
bool ReadSectors(DeviceLink& link, uint32_t lba, uint16_t count, uint8_t* buffer);
// SCSI path: `count` sectors; hub port: the first `length` bytes of one sector.
bool WriteSectors(DeviceLink& link, uint32_t lba, uint16_t count, const uint8_t* data, size_t length);
bool SetMediaMode(DeviceLink& link, uint8_t mode, uint8_t argument);
bool GetDeviceState(DeviceLink& link, uint8_t* answer);
bool GetLoginState(DeviceLink& link, uint8_t* answer);
bool SetSensorPower(DeviceLink& link, bool on);
bool SetControlState(DeviceLink& link, uint8_t state);
// `frame` must hold CaptureByteCount bytes (nothing is read for op 6 or on a three-bit device).
bool CaptureFrame(DeviceLink& link, const CaptureRegisters& registers, uint8_t* frame);
bool ReadFrameBuffer(DeviceLink& link, uint8_t frameBlocks, uint8_t* buffer);
bool GetConfigDescriptor(DeviceLink& link, uint8_t* answer);

}  // namespace kvr::device

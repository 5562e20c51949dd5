// The command operations on the carrier the link names: SCSI pass-through on
// a volume handle (NT family), ASPI (Windows 98 and Me), or hub-port requests
// through KVRUSB. Every operation answers true on success.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/device/commands/vendor_commands.h"
#include "sdk/device/ridgeon_state.h"

namespace kvr::device {

// One SCSI command on the link's SCSI carrier; `dataOut` is the direction
// flag as the callers compute it (see ReadDirectionFlag). Traced when on.
bool ExecuteScsi(DeviceLink& link, uint8_t cdbLength, int dataOut, uint16_t byteCount, const uint8_t* cdb,
                 uint8_t* buffer, uint32_t timeoutSeconds);

// 1 for reads on the NT carrier, else 0; writes and no-data commands carry `aspi`.
int ReadDirectionFlag(const DeviceLink& link);

// Buffers must hold: Inquiry 80, GetDeviceStatus 64, GetDeviceState and
// GetLoginState 4, GetConfigDescriptor 32 bytes.
bool Inquiry(DeviceLink& link, uint8_t* answer);
bool GetDeviceStatus(DeviceLink& link, uint8_t* answer);
bool ReadCapacity(DeviceLink& link, uint8_t* answer);
// SCSI path: `count` sectors (at most 127); user-mode path: count × 512 bytes (3072 at most).
bool ReadSectors(DeviceLink& link, uint32_t lba, uint16_t count, uint8_t* buffer);
// SCSI path: `count` sectors; user-mode path: the first `length` bytes of one sector.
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

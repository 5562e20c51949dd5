// Tessel's operations, one per export, with the exports' results. The
// exports (exports/tessel_exports.cpp) only guard them.
#pragma once

#include <cstdint>

#include "devlib/transport/command_forms.h"

namespace kvr::tessel {

// Sixteen, the same count as kTableEntries in the state record of devlib/tessel_state.h.
inline constexpr int kMaxDevices = 16;

// Enumeration and state queries.
int OpenFPDevice(uint8_t* count, platform::Handle* handles, uint8_t* adapters, uint8_t* targets);
// From here on most calls take the handle, adapter and target packed into one DeviceAddress
// instead of three separate arguments.
int IsJ336(const DeviceAddress& address);
int NeedPlug(const DeviceAddress& address);
int HasCDROM(const DeviceAddress& address);
int GetVIDPID(const DeviceAddress& address, uint16_t* vendor, uint16_t* product);
// GetDriveLetter and IsUSB20 take a bare handle instead of a DeviceAddress, so no adapter or
// target reaches them.
int GetDriveLetter(platform::Handle device, uint8_t* result);
int InitialParameters(platform::Handle window);
int GetDeviceHandle(platform::Handle* handles, uint32_t eventCode, const uint8_t* header);
int IsUSB20(platform::Handle device, int productKind);

// Sector I/O and device commands.
int Read28(const DeviceAddress& address, uint32_t first, uint32_t count, uint8_t* buffer);
// Write2A and HiddenAreaWriteA take their data as const, so the caller's buffer is only read; the
// read forms fill a caller buffer.
int Write2A(const DeviceAddress& address, uint32_t first, uint32_t count, const uint8_t* data);
int HiddenAreaReadA(const DeviceAddress& address, uint32_t firstBlock, uint32_t count, uint8_t* buffer);
int HiddenAreaWriteA(const DeviceAddress& address, uint32_t firstBlock, uint32_t count, const uint8_t* data);
// The capacity is a 32-bit count, the same width as the first-sector and count arguments of the
// sector calls.
int GetTotalCapacity(const DeviceAddress& address, uint32_t* capacity);
int SetPublicSize(const DeviceAddress& address, uint32_t publicSectors);
int HasMultiPartitions(const DeviceAddress& address);
int WriteHidden(const DeviceAddress& address, uint32_t publicSectors, int diskType);
int DoReset(const DeviceAddress& address);
int SetMode(const DeviceAddress& address, int mode);
int GetLoginOutStatus(const DeviceAddress& address);
int DataProtectedByHW(const DeviceAddress& address);
// The bound 5 on parameters is not checked: C++ turns an array parameter into a pointer, so the
// caller must supply five bytes itself.
int GetOneImage(const DeviceAddress& address, uint8_t* image, const uint8_t parameters[5]);
int BPCheck(const DeviceAddress& address);

// Firmware, identity and configuration.
int UpdateFlash(platform::Handle device, int32_t length, uint8_t* image);
int GetFirmwareVersion(const DeviceAddress& address, uint8_t* major, uint8_t* minor);
int GetHDDInfo(const DeviceAddress& address, uint8_t* model, uint8_t* revision);
// SetVIDPID takes vendor and product as byte pointers, unlike the uint16_t outputs of GetVIDPID.
int SetVIDPID(const DeviceAddress& address, const uint8_t* vendor, const uint8_t* product);
int SetSerialNO(const DeviceAddress& address, const char* serial);
// Percent done of the running or last firmware update.
int FlashProgress();

}  // namespace kvr::tessel

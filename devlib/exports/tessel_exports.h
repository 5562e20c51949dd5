// Tessel's exports: plain functions with integer results. Every device
// export takes the device address first: the device handle (Windows 2000
// and later) and the ASPI host adapter and target ids (Windows 98 and Me).
#pragma once

#include <cstdint>

#include "common/kvr_export.h"
#include "platform/ports/handle.h"

using TesselHandle = kvr::platform::Handle;

// The three output arrays carry the parts of a device address, the same three arguments the device
// exports below take first.
KVR_API(int32_t) OpenFPDevice(uint8_t* count, TesselHandle* handles, uint8_t* adapterIds, uint8_t* targetIds);
KVR_API(int32_t) IsJ336(TesselHandle device, uint8_t adapterId, uint8_t targetId);
KVR_API(int32_t) NeedPlug(TesselHandle device, uint8_t adapterId, uint8_t targetId);
KVR_API(int32_t) HasCDROM(TesselHandle device, uint8_t adapterId, uint8_t targetId);
KVR_API(int32_t)
GetVIDPID(TesselHandle device, uint8_t adapterId, uint8_t targetId, uint16_t* vendorId, uint16_t* productId);
// These three exports take no ASPI ids, only a handle.
KVR_API(int32_t) GetDriveLetter(TesselHandle device, uint8_t* result);
KVR_API(int32_t) InitialParameters(TesselHandle window);
KVR_API(int32_t) GetDeviceHandle(TesselHandle* handles, uint32_t eventCode, const uint8_t* eventHeader);
KVR_API(int32_t) IsUSB20(TesselHandle device, int32_t productKind);

// The sector count is 32-bit here, while one RawRead block carries a 16-bit count, so at most
// 65,535 sectors fit one command.
KVR_API(int32_t)
Read28(TesselHandle device, uint8_t adapterId, uint8_t targetId, uint32_t firstSector, uint32_t sectorCount,
       uint8_t* buffer);
KVR_API(int32_t)
Write2A(TesselHandle device, uint8_t adapterId, uint8_t targetId, uint32_t firstSector, uint32_t sectorCount,
        const uint8_t* data);
// Positions count hidden-area blocks of 512 bytes, not sectors. The record functions store each
// block over two raw sectors.
KVR_API(int32_t)
HiddenAreaReadA(TesselHandle device, uint8_t adapterId, uint8_t targetId, uint32_t firstBlock, uint32_t blockCount,
                uint8_t* buffer);
KVR_API(int32_t)
HiddenAreaWriteA(TesselHandle device, uint8_t adapterId, uint8_t targetId, uint32_t firstBlock, uint32_t blockCount,
                 const uint8_t* data);
KVR_API(int32_t) GetTotalCapacity(TesselHandle device, uint8_t adapterId, uint8_t targetId, uint32_t* capacity);
// publicSectors is a sector count, the kind of value SizeMarker stores high byte first in bytes
// 508 to 511.
KVR_API(int32_t) SetPublicSize(TesselHandle device, uint8_t adapterId, uint8_t targetId, uint32_t publicSectors);
KVR_API(int32_t) HasMultiPartitions(TesselHandle device, uint8_t adapterId, uint8_t targetId);
KVR_API(int32_t)
WriteHidden(TesselHandle device, uint8_t adapterId, uint8_t targetId, uint32_t publicSectors, int32_t diskType);
KVR_API(int32_t) DoReset(TesselHandle device, uint8_t adapterId, uint8_t targetId);
// unused1 and unused2 are accepted and ignored.
KVR_API(int32_t)
KVRRX720SetMode(TesselHandle device, uint8_t adapterId, uint8_t targetId, int32_t mode, int32_t unused1,
                int32_t unused2);
KVR_API(int32_t) GetLoginOutStatus(TesselHandle device, uint8_t adapterId, uint8_t targetId);
// The name appears in the export list that the module definition test checks, so it must stay
// exactly as written.
KVR_API(int32_t) DataProtectedByHW_OnlyJ3359(TesselHandle device, uint8_t adapterId, uint8_t targetId);
// p1 to p5 reach the operation as one five-byte array in this order.
KVR_API(int32_t)
GetOneImage(TesselHandle device, uint8_t adapterId, uint8_t targetId, uint8_t* image, uint8_t p1, uint8_t p2,
            uint8_t p3, uint8_t p4, uint8_t p5);
KVR_API(int32_t) KVR_BPCheck(TesselHandle device, uint8_t adapterId, uint8_t targetId);

// Both names run the same operation with the same arguments, and imageLength is signed.
KVR_API(int32_t) UpdateFlash(TesselHandle device, int32_t imageLength, uint8_t* image);
KVR_API(int32_t) UpdateFlash_OtherCompany(TesselHandle device, int32_t imageLength, uint8_t* image);
// Percent done (0 to 100) of the running or last firmware update, for a
// host that shows a bar while another thread updates.
KVR_API(int32_t) GetUpdateFlashProgress();
// major and minor are one byte each.
KVR_API(int32_t)
GetFirmwareVersion(TesselHandle device, uint8_t adapterId, uint8_t targetId, uint8_t* major, uint8_t* minor);
KVR_API(int32_t)
GetHDDInfo(TesselHandle device, uint8_t adapterId, uint8_t targetId, uint8_t* model, uint8_t* firmwareRevision);
// vendorId and productId point at two bytes each, unlike the uint16_t outputs of GetVIDPID.
KVR_API(int32_t)
SetVIDPID(TesselHandle device, uint8_t adapterId, uint8_t targetId, const uint8_t* vendorId, const uint8_t* productId);
// ConfigForSerial keeps at most the first eleven characters of a serial, reversed after an 'F'.
KVR_API(int32_t) SetSerialNO(TesselHandle device, uint8_t adapterId, uint8_t targetId, const char* serial);

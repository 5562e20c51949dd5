// The exports: each runs one operation under the export guard with the
// export's failure result.
#include "tessel_exports.h"

#include "common/export_guard/export_guard.h"
#include "devlib/operations/tessel_operations.h"

namespace {

namespace t = kvr::tessel;

using kvr::GuardExport;

// Bundles the handle with the ASPI adapter and target ids, in that order, into the DeviceAddress
// the operations take. The handle-only exports skip it.
t::DeviceAddress At(TesselHandle device, uint8_t adapterId, uint8_t targetId) { return {device, adapterId, targetId}; }

}  // namespace

// Every export hands GuardExport its own name, its failure result and a lambda. The lambda
// captures the parameters by reference, so it is valid only while this call runs. OpenFPDevice's
// failure result is 0.
KVR_API(int32_t) OpenFPDevice(uint8_t* count, TesselHandle* handles, uint8_t* adapterIds, uint8_t* targetIds) {
  return GuardExport("OpenFPDevice", 0, [&] { return t::OpenFPDevice(count, handles, adapterIds, targetIds); });
}
// Failure results differ per export: -1 here, -3 for most queries, -2 and -1 for the two setters,
// -13 for the firmware version and 1 for IsUSB20. Callers must therefore check each result against
// that export's own value.
KVR_API(int32_t) IsJ336(TesselHandle device, uint8_t adapterId, uint8_t targetId) {
  return GuardExport("IsJ336", -1, [&] { return t::IsJ336(At(device, adapterId, targetId)); });
}
KVR_API(int32_t) NeedPlug(TesselHandle device, uint8_t adapterId, uint8_t targetId) {
  return GuardExport("NeedPlug", -3, [&] { return t::NeedPlug(At(device, adapterId, targetId)); });
}
KVR_API(int32_t) HasCDROM(TesselHandle device, uint8_t adapterId, uint8_t targetId) {
  return GuardExport("HasCDROM", -3, [&] { return t::HasCDROM(At(device, adapterId, targetId)); });
}
KVR_API(int32_t)
GetVIDPID(TesselHandle device, uint8_t adapterId, uint8_t targetId, uint16_t* vendorId, uint16_t* productId) {
  return GuardExport("GetVIDPID", -3,
                     [&] { return t::GetVIDPID(At(device, adapterId, targetId), vendorId, productId); });
}
// GetDriveLetter, InitialParameters and GetDeviceHandle take the bare handle, so no address is
// built for them.
KVR_API(int32_t) GetDriveLetter(TesselHandle device, uint8_t* result) {
  return GuardExport("GetDriveLetter", 0, [&] { return t::GetDriveLetter(device, result); });
}
KVR_API(int32_t) InitialParameters(TesselHandle window) {
  return GuardExport("InitialParameters", 0, [&] { return t::InitialParameters(window); });
}
KVR_API(int32_t) GetDeviceHandle(TesselHandle* handles, uint32_t eventCode, const uint8_t* eventHeader) {
  return GuardExport("GetDeviceHandle", 0, [&] { return t::GetDeviceHandle(handles, eventCode, eventHeader); });
}
// Here the failure result is 1, rather than 0 or a negative number.
KVR_API(int32_t) IsUSB20(TesselHandle device, int32_t productKind) {
  return GuardExport("IsUSB20", 1, [&] { return t::IsUSB20(device, productKind); });
}

// Read28 and Write2A pass the first sector, the count and the buffer through unchanged, and report
// failure as 0.
KVR_API(int32_t)
Read28(TesselHandle device, uint8_t adapterId, uint8_t targetId, uint32_t firstSector, uint32_t sectorCount,
       uint8_t* buffer) {
  return GuardExport("Read28", 0,
                     [&] { return t::Read28(At(device, adapterId, targetId), firstSector, sectorCount, buffer); });
}
KVR_API(int32_t)
Write2A(TesselHandle device, uint8_t adapterId, uint8_t targetId, uint32_t firstSector, uint32_t sectorCount,
        const uint8_t* data) {
  return GuardExport("Write2A", 0,
                     [&] { return t::Write2A(At(device, adapterId, targetId), firstSector, sectorCount, data); });
}
// The hidden-area exports count blocks rather than sectors, and they report failure as -3 rather
// than 0.
KVR_API(int32_t)
HiddenAreaReadA(TesselHandle device, uint8_t adapterId, uint8_t targetId, uint32_t firstBlock, uint32_t blockCount,
                uint8_t* buffer) {
  return GuardExport("HiddenAreaReadA", -3, [&] {
    return t::HiddenAreaReadA(At(device, adapterId, targetId), firstBlock, blockCount, buffer);
  });
}
KVR_API(int32_t)
HiddenAreaWriteA(TesselHandle device, uint8_t adapterId, uint8_t targetId, uint32_t firstBlock, uint32_t blockCount,
                 const uint8_t* data) {
  return GuardExport("HiddenAreaWriteA", -3, [&] {
    return t::HiddenAreaWriteA(At(device, adapterId, targetId), firstBlock, blockCount, data);
  });
}
KVR_API(int32_t) GetTotalCapacity(TesselHandle device, uint8_t adapterId, uint8_t targetId, uint32_t* capacity) {
  return GuardExport("GetTotalCapacity", 0,
                     [&] { return t::GetTotalCapacity(At(device, adapterId, targetId), capacity); });
}
KVR_API(int32_t) SetPublicSize(TesselHandle device, uint8_t adapterId, uint8_t targetId, uint32_t publicSectors) {
  return GuardExport("SetPublicSize", 0,
                     [&] { return t::SetPublicSize(At(device, adapterId, targetId), publicSectors); });
}
KVR_API(int32_t) HasMultiPartitions(TesselHandle device, uint8_t adapterId, uint8_t targetId) {
  return GuardExport("HasMultiPartitions", -3, [&] { return t::HasMultiPartitions(At(device, adapterId, targetId)); });
}
KVR_API(int32_t)
WriteHidden(TesselHandle device, uint8_t adapterId, uint8_t targetId, uint32_t publicSectors, int32_t diskType) {
  return GuardExport("WriteHidden", 0,
                     [&] { return t::WriteHidden(At(device, adapterId, targetId), publicSectors, diskType); });
}
KVR_API(int32_t) DoReset(TesselHandle device, uint8_t adapterId, uint8_t targetId) {
  return GuardExport("DoReset", 0, [&] { return t::DoReset(At(device, adapterId, targetId)); });
}
// The two unnamed trailing arguments keep the exported signature but are never passed on. Only
// mode reaches t::SetMode.
KVR_API(int32_t)
KVRRX720SetMode(TesselHandle device, uint8_t adapterId, uint8_t targetId, int32_t mode, int32_t, int32_t) {
  return GuardExport("KVRRX720SetMode", -3, [&] { return t::SetMode(At(device, adapterId, targetId), mode); });
}
KVR_API(int32_t) GetLoginOutStatus(TesselHandle device, uint8_t adapterId, uint8_t targetId) {
  return GuardExport("GetLoginOutStatus", -3, [&] { return t::GetLoginOutStatus(At(device, adapterId, targetId)); });
}
// The exported name is kept while the operation is DataProtectedByHW, and failure returns 0.
KVR_API(int32_t) DataProtectedByHW_OnlyJ3359(TesselHandle device, uint8_t adapterId, uint8_t targetId) {
  return GuardExport("DataProtectedByHW_OnlyJ3359", 0,
                     [&] { return t::DataProtectedByHW(At(device, adapterId, targetId)); });
}
// The five byte parameters are gathered into an array inside the lambda, in argument order, so the
// array lives only for this call.
KVR_API(int32_t)
GetOneImage(TesselHandle device, uint8_t adapterId, uint8_t targetId, uint8_t* image, uint8_t p1, uint8_t p2,
            uint8_t p3, uint8_t p4, uint8_t p5) {
  return GuardExport("GetOneImage", 0, [&] {
    const uint8_t parameters[5] = {p1, p2, p3, p4, p5};
    return t::GetOneImage(At(device, adapterId, targetId), image, parameters);
  });
}
// The exported name carries a prefix that the operation BPCheck lacks, and failure returns -3.
KVR_API(int32_t) KVR_BPCheck(TesselHandle device, uint8_t adapterId, uint8_t targetId) {
  return GuardExport("KVR_BPCheck", -3, [&] { return t::BPCheck(At(device, adapterId, targetId)); });
}

// UpdateFlash and UpdateFlash_OtherCompany run the same operation with the same arguments. Only
// the name given to the guard differs.
KVR_API(int32_t) UpdateFlash(TesselHandle device, int32_t imageLength, uint8_t* image) {
  return GuardExport("UpdateFlash", -3, [&] { return t::UpdateFlash(device, imageLength, image); });
}
KVR_API(int32_t) UpdateFlash_OtherCompany(TesselHandle device, int32_t imageLength, uint8_t* image) {
  return GuardExport("UpdateFlash_OtherCompany", -3, [&] { return t::UpdateFlash(device, imageLength, image); });
}
// Takes no device and captures nothing, and simply returns t::FlashProgress() under the guard.
KVR_API(int32_t) GetUpdateFlashProgress() {
  return GuardExport("GetUpdateFlashProgress", 0, [] { return t::FlashProgress(); });
}
// The failure result of -13 differs from that of every other export.
KVR_API(int32_t)
GetFirmwareVersion(TesselHandle device, uint8_t adapterId, uint8_t targetId, uint8_t* major, uint8_t* minor) {
  return GuardExport("GetFirmwareVersion", -13,
                     [&] { return t::GetFirmwareVersion(At(device, adapterId, targetId), major, minor); });
}
// Fills the caller's model and firmware revision buffers, and reports failure as 0.
KVR_API(int32_t)
GetHDDInfo(TesselHandle device, uint8_t adapterId, uint8_t targetId, uint8_t* model, uint8_t* firmwareRevision) {
  return GuardExport("GetHDDInfo", 0,
                     [&] { return t::GetHDDInfo(At(device, adapterId, targetId), model, firmwareRevision); });
}
// Takes two bytes each for vendor and product, unlike GetVIDPID's 16-bit outputs, and failure
// returns -2.
KVR_API(int32_t)
SetVIDPID(TesselHandle device, uint8_t adapterId, uint8_t targetId, const uint8_t* vendorId, const uint8_t* productId) {
  return GuardExport("SetVIDPID", -2,
                     [&] { return t::SetVIDPID(At(device, adapterId, targetId), vendorId, productId); });
}
// The serial is passed on as a C string, and failure returns -1.
KVR_API(int32_t) SetSerialNO(TesselHandle device, uint8_t adapterId, uint8_t targetId, const char* serial) {
  return GuardExport("SetSerialNO", -1, [&] { return t::SetSerialNO(At(device, adapterId, targetId), serial); });
}

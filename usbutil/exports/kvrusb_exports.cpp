// KVRUSB's exports: each runs its operation under the export guard and turns
// the library's results into the integers its callers expect.
#include <algorithm>

#include "common/export_guard/export_guard.h"
#include "usbutil/kvrusb_exports.h"
#include "usbutil/usb_operations.h"

namespace {

using kvr::GuardExport;
using kvr::platform::Handle;
using kvr::platform::kInvalidHandle;
using namespace kvr::usbutil;

// Only UsbResult::Done gives 1; every other result gives 0, including a result that
// StateChangeResult would turn into 1.
int32_t OneWhenDone(UsbResult result) { return result == UsbResult::Done ? 1 : 0; }

// The state changes have always answered 1 when the system gave no device
// set to walk.
int32_t StateChangeResult(UsbResult result) { return result == UsbResult::NotDone ? 0 : 1; }

// Copies as many bytes as a SetupPacket holds from the caller's pointer. The exports check that
// pointer only for null, so the caller must supply a full packet.
SetupPacket ToSetupPacket(const uint8_t* bytes) {
  SetupPacket setup{};
  std::copy(bytes, bytes + setup.size(), setup.begin());
  return setup;
}

}  // namespace

// A null class pointer answers 0 without touching paths. That is the same value as the guard's
// failure result, so callers cannot tell the two apart. Otherwise the export answers
// StoreInterfacePaths' count, for example 2 with two devices plugged.
KVR_API(int32_t) GetDevicePath(const kvr::platform::Guid* interfaceClass, PathBuffer* paths) {
  return GuardExport("GetDevicePath", 0, [&] {
    if (!interfaceClass) return 0;
    return StoreInterfacePaths(*interfaceClass, paths);
  });
}

// This is GetDevicePath fixed to the USB device interface class, so there is no pointer to check.
KVR_API(int32_t) GetVidPidDevicePath(PathBuffer* paths) {
  return GuardExport("GetVidPidDevicePath", 0,
                     [&] { return StoreInterfacePaths(kvr::platform::kUsbDeviceInterfaceClass, paths); });
}

// Both a path that opens nothing and a guarded failure give kInvalidHandle.
KVR_API(Handle) OpenDevice(const char* path) {
  return GuardExport("OpenDevice", kInvalidHandle, [&] { return OpenForReadWrite(path); });
}

// An index below kSearchIndex re-opens an entry stored by an earlier search; any other index runs
// a new search. The shared match state is reset first either way.
KVR_API(Handle) OpenDeviceN(uint8_t* countOut, uint8_t* portOut, int32_t productKind, int32_t index) {
  return GuardExport("OpenDeviceN", kInvalidHandle,
                     [&] { return FindDeviceHub(countOut, portOut, productKind, index); });
}

// A null setup answers 0 before any request is sent. Otherwise out receives the descriptor answer,
// and 1 means the hub request reported Done.
KVR_API(int32_t) UserModeCmd(Handle hub, int32_t port, const uint8_t* setup, uint8_t* out) {
  return GuardExport("UserModeCmd", 0, [&] {
    if (!setup) return 0;
    return OneWhenDone(HubDescriptorRequest(hub, port, ToSetupPacket(setup), out));
  });
}

// This works like UserModeCmd, but the answer is a single 32-bit value.
KVR_API(int32_t) UserModeCmd2(Handle hub, int32_t port, const uint8_t* setup, uint32_t* out) {
  return GuardExport("UserModeCmd2", 0, [&] {
    if (!setup) return 0;
    return OneWhenDone(HubValueRequest(hub, port, ToSetupPacket(setup), out));
  });
}

// The four state-change exports differ only in the DeviceAction they pass. StateChangeResult gives
// 0 only for NotDone.
KVR_API(int32_t) DisableUsbDevice(const char* deviceKey) {
  return GuardExport("DisableUsbDevice", 0,
                     [&] { return StateChangeResult(ActOnMatchingDevices(deviceKey, DeviceAction::Disable)); });
}

KVR_API(int32_t) EnableUsbDevice(const char* deviceKey) {
  return GuardExport("EnableUsbDevice", 0,
                     [&] { return StateChangeResult(ActOnMatchingDevices(deviceKey, DeviceAction::Enable)); });
}

KVR_API(int32_t) DisableEnableUsbDevice(const char* deviceKey) {
  return GuardExport("DisableEnableUsbDevice", 0,
                     [&] { return StateChangeResult(ActOnMatchingDevices(deviceKey, DeviceAction::DisableEnable)); });
}

KVR_API(int32_t) UnPlugUsbDevice(const char* deviceKey) {
  return GuardExport("UnPlugUsbDevice", 0,
                     [&] { return StateChangeResult(ActOnMatchingDevices(deviceKey, DeviceAction::Remove)); });
}

// Unlike the state changes, this export uses OneWhenDone, so any result other than Done gives 0.
KVR_API(int32_t) GetUSBVidPid(const char* deviceKey) {
  return GuardExport("GetUSBVidPid", 0, [&] { return OneWhenDone(FindPresentDevice(deviceKey)); });
}

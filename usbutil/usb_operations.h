// KVRUSB's work behind its exports, in the library's own terms. The exports
// (exports/kvrusb_exports.cpp) run it under the export guard and turn each
// UsbResult into the 0 or 1 that their callers expect.
#pragma once

#include <cstdint>

#include "core/hub_request.h"
#include "kvrusb_exports.h"
#include "platform/ports/guid.h"
#include "platform/ports/handle.h"

namespace kvr::usbutil {

enum class UsbResult {
  Done,         // the device answered in full; a device matched; the removal was accepted
  NotDone,      // the request failed or its answer was short; nothing matched; the removal was refused
  NoDeviceSet,  // the system gave no set of devices to walk
};

// Copies the path of every present interface of the class into `paths`, one
// buffer each; the number stored.
int32_t StoreInterfacePaths(const platform::Guid& interfaceClass, PathBuffer* paths);
// Read and write access with read and write sharing, or the invalid handle.
platform::Handle OpenForReadWrite(const char* path);

// A search of every hub port (index at or above kSearchIndex) or the re-open
// of an entry the last search stored; the hub's handle or the invalid handle.
platform::Handle FindDeviceHub(uint8_t* countOut, uint8_t* portOut, int32_t productKind, int32_t index);

// A GET_DESCRIPTOR-shaped request through the hub: Done when the device
// answered with the setup packet's full length, copied to `out`.
UsbResult HubDescriptorRequest(platform::Handle hub, int32_t port, const SetupPacket& setup, uint8_t* out);
// The same with the 512-byte data area: Done when at least 4 bytes came back,
// the first 4 copied to `out`.
UsbResult HubValueRequest(platform::Handle hub, int32_t port, const SetupPacket& setup, uint32_t* out);

enum class DeviceAction { Disable, Enable, DisableEnable, Remove };
// Disable, enable or both act on the first present device whose hardware id
// matches the key (Done when one matched); removal asks for every matching
// device (Done when the last request was accepted).
UsbResult ActOnMatchingDevices(const char* deviceKey, DeviceAction action);
// Done when a present USB device matches the key.
UsbResult FindPresentDevice(const char* deviceKey);

}  // namespace kvr::usbutil

// The run-time loaded libraries that carry commands: KVRUSB (hub-port
// requests) and WNASPI32 (ASPI on Windows 98 and Me), and the exports the
// device layer binds from them.
#pragma once

#include <cstdint>

#include "common/kvr_export.h"
#include "sdk/device/device_result.h"
#include "platform/ports/aspi.h"
#include "platform/ports/handle.h"
#include "usbutil/kvrusb_exports.h"

namespace kvr::device {

namespace kvrusb {
using GetDevicePathFunction = usbutil::GetDevicePathFn;
using OpenDeviceFunction = usbutil::OpenDeviceFn;
using UnPlugUsbDeviceFunction = usbutil::UnPlugUsbDeviceFn;
using OpenDeviceNFunction = usbutil::OpenDeviceNFn;
using UserModeCmdFunction = usbutil::UserModeCmdFn;
using UserModeCmd2Function = usbutil::UserModeCmd2Fn;
inline constexpr const char* kModuleName = "KVRUSB.DLL";
}  // namespace kvrusb

struct CarrierModules {
  platform::Handle kvrusbModule = platform::kNullHandle;
  platform::Handle aspiModule = platform::kNullHandle;

  kvrusb::GetDevicePathFunction getDevicePath = nullptr;
  kvrusb::OpenDeviceFunction openDevice = nullptr;
  kvrusb::UnPlugUsbDeviceFunction unPlugUsbDevice = nullptr;
  kvrusb::OpenDeviceNFunction openDeviceN = nullptr;
  kvrusb::UserModeCmdFunction userModeCmd = nullptr;
  kvrusb::UserModeCmd2Function userModeCmd2 = nullptr;

  platform::aspi::GetSupportInfoFunction getAspiSupportInfo = nullptr;
  platform::aspi::SendCommandFunction sendAspiCommand = nullptr;
};

// Binds GetDevicePath, OpenDevice and UnPlugUsbDevice, and with
// `hubRequests` also OpenDeviceN, UserModeCmd and UserModeCmd2, from the
// loaded KVRUSB. KvrusbMissing when it is not loaded or a needed export is
// not there.
DeviceResult BindKvrusb(CarrierModules& modules, bool hubRequests);
// Binds the two ASPI functions from the loaded WNASPI32; AspiMissing otherwise.
DeviceResult BindAspi(CarrierModules& modules);

}  // namespace kvr::device

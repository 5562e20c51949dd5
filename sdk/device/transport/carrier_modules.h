// The run-time loaded libraries that carry commands: KVRUSB (hub-port
// requests) and WNASPI32 (ASPI on Windows 98 and Me), and the exports the
// device layer binds from them.
#pragma once

#include <cstdint>

#include "common/kvr_export.h"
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

}  // namespace kvr::device

// The run-time loaded libraries that carry commands: KVRUSB (hub-port
// requests) and WNASPI32 (ASPI on Windows 98 and Me), and the exports the
// device layer binds from them.
#pragma once

#include <cstdint>

#include "common/kvr_export.h"
#include "platform/ports/aspi.h"
#include "platform/ports/handle.h"

namespace kvr::device {

namespace kvrusb {
using GetDevicePathFunction = int(KVR_STDCALL*)(const void* interfaceClass, char (*paths)[256]);
using OpenDeviceFunction = void*(KVR_STDCALL*)(const char* path);
using UnPlugUsbDeviceFunction = int(KVR_STDCALL*)(int index);
using OpenDeviceNFunction = void*(KVR_STDCALL*)(uint8_t* count, uint8_t* port, int kind, int index);
using UserModeCmdFunction = int(KVR_STDCALL*)(void* hub, uint8_t port, const uint8_t* setup, uint8_t* data);
using UserModeCmd2Function = int(KVR_STDCALL*)(void* hub, uint8_t port, const uint8_t* setup, uint8_t* value);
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

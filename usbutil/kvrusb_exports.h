// KVRUSB's exports as its callers bind them by name at run time (Ridgeon
// loads "KVRUSB.DLL" and binds six of them), and their declarations.
#pragma once

#include <cstdint>

#include "common/kvr_export.h"
#include "platform/ports/guid.h"
#include "platform/ports/handle.h"

namespace kvr::usbutil {

// Each listed interface path is copied into one of these, cut to fit.
constexpr int kPathBufferSize = 256;
using PathBuffer = char[kPathBufferSize];

// OpenDeviceN's product kinds: which probe recognises the device.
enum ProductKind : int32_t { kProbeIdentity = 1, kProbeDeviceStatus = 2, kProbeTunnelledInquiry = 3 };
// OpenDeviceN's index at or above this searches; below it re-opens a found device.
constexpr int32_t kSearchIndex = 100;

// Path-to-handle and hub-request calls bound by the device layer.
using GetDevicePathFn = int32_t(KVR_STDCALL*)(const platform::Guid* interfaceClass, PathBuffer* paths);
using OpenDeviceFn = platform::Handle(KVR_STDCALL*)(const char* path);
using UnPlugUsbDeviceFn = int32_t(KVR_STDCALL*)(const char* deviceKey);
using OpenDeviceNFn = platform::Handle(KVR_STDCALL*)(uint8_t* countOut, uint8_t* portOut, int32_t productKind,
                                                     int32_t index);
using UserModeCmdFn = int32_t(KVR_STDCALL*)(platform::Handle hub, int32_t port, const uint8_t* setup, uint8_t* out);
using UserModeCmd2Fn = int32_t(KVR_STDCALL*)(platform::Handle hub, int32_t port, const uint8_t* setup, uint32_t* out);
// The remaining exports, for host programs.
using GetVidPidDevicePathFn = int32_t(KVR_STDCALL*)(PathBuffer* paths);
using DeviceKeyActionFn = int32_t(KVR_STDCALL*)(const char* deviceKey);

}  // namespace kvr::usbutil

KVR_API(int32_t) GetDevicePath(const kvr::platform::Guid* interfaceClass, kvr::usbutil::PathBuffer* paths);
KVR_API(int32_t) GetVidPidDevicePath(kvr::usbutil::PathBuffer* paths);
KVR_API(kvr::platform::Handle) OpenDevice(const char* path);
KVR_API(kvr::platform::Handle)
OpenDeviceN(uint8_t* countOut, uint8_t* portOut, int32_t productKind, int32_t index);
KVR_API(int32_t) UserModeCmd(kvr::platform::Handle hub, int32_t port, const uint8_t* setup, uint8_t* out);
KVR_API(int32_t) UserModeCmd2(kvr::platform::Handle hub, int32_t port, const uint8_t* setup, uint32_t* out);
KVR_API(int32_t) DisableUsbDevice(const char* deviceKey);
KVR_API(int32_t) EnableUsbDevice(const char* deviceKey);
KVR_API(int32_t) DisableEnableUsbDevice(const char* deviceKey);
KVR_API(int32_t) UnPlugUsbDevice(const char* deviceKey);
KVR_API(int32_t) GetUSBVidPid(const char* deviceKey);

/*
 * Resolves exported functions by name from the already-loaded KVRUSB and WNASPI32 modules into the
 * function-pointer fields of CarrierModules, through the current platform's module port. Both
 * binders need the module handle set beforehand. Each one only looks up exports and reports
 * through its DeviceResult whether the ones it checks were found.
 */
#include "carrier_modules.h"

#include "platform/platform.h"

namespace kvr::device {

DeviceResult BindKvrusb(CarrierModules& m, bool hubRequests) {
  if (m.kvrusbModule == platform::kNullHandle) return DeviceResult::KvrusbMissing;
  auto& modules = platform::CurrentPlatform().modules;
  const auto bind = [&](const char* name) { return modules.BindByName(m.kvrusbModule, name); };
  m.getDevicePath = reinterpret_cast<kvrusb::GetDevicePathFunction>(bind("GetDevicePath"));
  m.openDevice = reinterpret_cast<kvrusb::OpenDeviceFunction>(bind("OpenDevice"));
  m.unPlugUsbDevice = reinterpret_cast<kvrusb::UnPlugUsbDeviceFunction>(bind("UnPlugUsbDevice"));
  // Without hub requests the result is Ok as soon as the handle is set, whatever the three lookups
  // gave. With them, only openDeviceN and userModeCmd decide the result, so userModeCmd2 can stay
  // null on success.
  if (!hubRequests) return DeviceResult::Ok;
  m.openDeviceN = reinterpret_cast<kvrusb::OpenDeviceNFunction>(bind("OpenDeviceN"));
  m.userModeCmd = reinterpret_cast<kvrusb::UserModeCmdFunction>(bind("UserModeCmd"));
  m.userModeCmd2 = reinterpret_cast<kvrusb::UserModeCmd2Function>(bind("UserModeCmd2"));
  return m.openDeviceN && m.userModeCmd ? DeviceResult::Ok : DeviceResult::KvrusbMissing;
}

DeviceResult BindAspi(CarrierModules& m) {
  if (m.aspiModule == platform::kNullHandle) return DeviceResult::AspiMissing;
  auto& modules = platform::CurrentPlatform().modules;
  m.getAspiSupportInfo = reinterpret_cast<platform::aspi::GetSupportInfoFunction>(
      modules.BindByName(m.aspiModule, platform::aspi::kGetSupportInfoName));
  m.sendAspiCommand = reinterpret_cast<platform::aspi::SendCommandFunction>(
      modules.BindByName(m.aspiModule, platform::aspi::kSendCommandName));
  // Both ASPI exports must resolve; either one missing gives AspiMissing.
  return m.getAspiSupportInfo && m.sendAspiCommand ? DeviceResult::Ok : DeviceResult::AspiMissing;
}

}  // namespace kvr::device

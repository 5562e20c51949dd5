// Disabling, enabling and removing a present USB device found by its
// hardware id, and telling whether one is present.
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "usb_operations.h"
#include "usbutil_state.h"

namespace kvr::usbutil {
namespace {

using platform::DeviceStateChange;
using platform::PresentDevice;

constexpr size_t kStateChangeIdBuffer = 2048;
constexpr size_t kPresenceIdBuffer = 256;

void RunVersionTest() {
  const platform::WindowsVersion version = platform::CurrentPlatform().system.Version();
  if (version.major == 4 && (version.minor == 10 || version.minor == 90)) State().windows9x = true;
  if (version.major == 4 && version.minor == 0) State().windows9x = false;
}

// The hardware-id property as a multi-string (id, NUL, final NUL) must fit
// the buffer it is read into.
bool HardwareIdFits(const PresentDevice& device, size_t buffer) {
  return !device.hardwareId.empty() && device.hardwareId.size() + 2 <= buffer;
}

void ChangeState(const PresentDevice& device, bool disable) {
  auto& system = platform::CurrentPlatform();
  // Windows 98 and Me only restart a device's drivers; they cannot disable it.
  const DeviceStateChange change = State().windows9x ? DeviceStateChange::PropertyChange
                                   : disable         ? DeviceStateChange::Disable
                                                     : DeviceStateChange::Enable;
  if (!system.devices.ChangeState(device.instanceId, change))
    system.system.DebugOutput(disable ? "SetClassInstallParams DISABLE FAIL !!!"
                                      : "SetupDiChangeState ENABLE FAIL !!!");
}

}  // namespace

UsbResult ActOnMatchingDevices(const char* deviceKey, DeviceAction action) {
  auto& system = platform::CurrentPlatform();
  RunVersionTest();
  const auto devices = action == DeviceAction::Remove
                           ? system.devices.PresentDevicesWithInterface(platform::kUsbDeviceInterfaceClass)
                           : system.devices.PresentDevices();
  if (!devices) {
    system.system.DebugOutput("ERROR - SetupDiGetClassDevs()");
    return UsbResult::NoDeviceSet;
  }
  system.system.Sleep(50);
  const std::string key = deviceKey ? deviceKey : "";
  bool matched = false;
  bool lastRemovalSucceeded = false;
  size_t idBuffer = kStateChangeIdBuffer;
  for (const PresentDevice& device : *devices) {
    if (device.hardwareId.empty()) continue;
    if (!HardwareIdFits(device, idBuffer)) {
      // The buffer grows for the devices after this one; this one is skipped.
      idBuffer = device.hardwareId.size() + 2;
      continue;
    }
    if (!HardwareIdMatches(device.hardwareId, key)) continue;
    matched = true;
    if (action == DeviceAction::Remove) {
      uint32_t vetoType = 0;
      std::string vetoName;
      lastRemovalSucceeded =
          system.devices.QueryAndRemoveSubtree(device.instanceId, &vetoType, &vetoName) == platform::kCrSuccess;
      continue;
    }
    if (action == DeviceAction::Disable || action == DeviceAction::DisableEnable) ChangeState(device, true);
    if (action == DeviceAction::DisableEnable) system.system.Sleep(10);
    if (action == DeviceAction::Enable || action == DeviceAction::DisableEnable) ChangeState(device, false);
    break;
  }
  if (action == DeviceAction::Remove) return lastRemovalSucceeded ? UsbResult::Done : UsbResult::NotDone;
  return matched ? UsbResult::Done : UsbResult::NotDone;
}

UsbResult FindPresentDevice(const char* deviceKey) {
  auto& system = platform::CurrentPlatform();
  const auto devices = system.devices.PresentDevicesWithInterface(platform::kUsbDeviceInterfaceClass);
  if (!devices) return UsbResult::NoDeviceSet;
  const std::string key = deviceKey ? deviceKey : "";
  bool matched = false;
  for (const auto& device : *devices) {
    if (!HardwareIdFits(device, kPresenceIdBuffer)) {
      system.system.DebugOutput("SetupDiGetDeviceRegistryProperty ERROR");
      continue;
    }
    if (HardwareIdMatches(device.hardwareId, key)) matched = true;
  }
  return matched ? UsbResult::Done : UsbResult::NotDone;
}

}  // namespace kvr::usbutil

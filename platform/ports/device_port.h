// Device interfaces, devices and their state (SetupAPI and the configuration
// manager), and registration for device-change notifications.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "guid.h"
#include "handle.h"

namespace kvr::platform {

struct PresentDevice {
  std::string instanceId;  // e.g. "USB\VID_152D&PID_2339\0123456789AB"
  std::string hardwareId;  // the first hardware identifier
};

// SetupDiChangeState's state codes (DICS_*).
enum class DeviceStateChange : uint32_t { Enable = 1, Disable = 2, PropertyChange = 3 };

// Configuration manager results (CONFIGRET).
inline constexpr uint32_t kCrSuccess = 0;
inline constexpr uint32_t kCrNoSuchDevnode = 0x0D;
inline constexpr uint32_t kCrRemoveVetoed = 0x17;
// PNP_VETO_TYPE for a device with open handles.
inline constexpr uint32_t kVetoOutstandingOpen = 5;

class DevicePort {
 public:
  virtual ~DevicePort() = default;

  // Paths of the present interfaces of a class, in the system's order;
  // nothing when the device set cannot be had (LastError tells why).
  virtual std::optional<std::vector<std::string>> InterfacePaths(const Guid& interfaceClass) = 0;
  // Present devices of all classes, or only those exposing an interface of
  // `interfaceClass`, with their first hardware id ("" when it has none).
  virtual std::optional<std::vector<PresentDevice>> PresentDevices() = 0;
  virtual std::optional<std::vector<PresentDevice>> PresentDevicesWithInterface(const Guid& interfaceClass) = 0;

  // Property change of one device, global scope, hardware profile 0.
  virtual bool ChangeState(const std::string& instanceId, DeviceStateChange change) = 0;
  // CM_Query_And_Remove_SubTree on the device node; a CONFIGRET (0 success).
  virtual uint32_t QueryAndRemoveSubtree(const std::string& instanceId, uint32_t* vetoType, std::string* vetoName) = 0;

  // RegisterDeviceNotification for a window and an interface class; the
  // window then receives WM_DEVICECHANGE with the bytes of device_broadcast.h.
  // kNullHandle on failure.
  virtual Handle RegisterInterfaceNotification(Handle window, const Guid& interfaceClass) = 0;
  virtual bool UnregisterNotification(Handle registration) = 0;
};

}  // namespace kvr::platform

/*
 * Wraps SetupAPI, the configuration manager and device broadcasts for the DevicePort. Every
 * listing call builds its own device-information set, walks it by index until the enumerator
 * stops, and destroys it before returning. A device is found again by its instance id, either to
 * change its state through a property-change request or to ask for its subtree's removal. Port
 * Guids become native GUIDs field by field before any call. Where a failure can be reported after
 * the set exists, the Windows last error is read first and put back after the set is destroyed, so
 * the caller still sees it.
 */
#include "windows_headers.h"
// windows.h first: the setup headers need its types.
#include <cfgmgr32.h>
#include <dbt.h>
#include <setupapi.h>

#include <cstring>

#include "win32_platform_parts.h"

namespace kvr::platform::win32 {
namespace {

// Copies field by field, so the port's Guid need not share GUID's layout; data4 must hold at least
// 8 bytes.
GUID ToGuid(const Guid& guid) {
  GUID native;
  native.Data1 = guid.data1;
  native.Data2 = guid.data2;
  native.Data3 = guid.data3;
  std::memcpy(native.Data4, guid.data4.data(), 8);
  return native;
}

// One byte more than the longest id leaves room for the terminator. A failed lookup gives an empty
// string, not an error.
std::string InstanceIdOf(HDEVINFO set, SP_DEVINFO_DATA& data) {
  char id[MAX_DEVICE_ID_LEN + 1] = {};
  if (!SetupDiGetDeviceInstanceIdA(set, &data, id, sizeof id, nullptr)) return {};
  return id;
}

// The first string of the REG_MULTI_SZ hardware-id property.
std::string FirstHardwareIdOf(HDEVINFO set, SP_DEVINFO_DATA& data) {
  DWORD size = 0;
  // The first call passes no buffer and only learns the size in bytes; when the property is
  // missing the size stays 0.
  SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID, nullptr, nullptr, 0, &size);
  if (size == 0) return {};
  // Two extra zero bytes end the string even if the stored value has no terminator of its own.
  std::string buffer(size + 2, '\0');
  if (!SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID, nullptr, reinterpret_cast<BYTE*>(&buffer[0]),
                                         size, nullptr))
    return {};
  // c_str stops at the first zero, so of a multi-string such as "A\0B\0\0" only "A" is kept.
  return buffer.c_str();
}

std::optional<std::vector<PresentDevice>> ListDevices(const GUID* interfaceClass) {
  // With no class, every present device of every setup class is listed; with one, only devices
  // exposing that interface.
  const DWORD flags = DIGCF_PRESENT | (interfaceClass ? DIGCF_DEVICEINTERFACE : DIGCF_ALLCLASSES);
  HDEVINFO set = SetupDiGetClassDevsA(interfaceClass, nullptr, nullptr, flags);
  if (set == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<PresentDevice> devices;
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  // The loop ends on the first failed enumeration; ERROR_NO_MORE_ITEMS marks the normal end.
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &data); ++index)
    devices.push_back({InstanceIdOf(set, data), FirstHardwareIdOf(set, data)});
  // Read before the set is destroyed, because that call can overwrite the last error.
  const DWORD error = GetLastError();
  SetupDiDestroyDeviceInfoList(set);
  // The loop can only end on a failure, so a code other than the normal end means the listing
  // broke off; nullopt is returned and the code is left for the caller.
  if (error != ERROR_NO_MORE_ITEMS && error != ERROR_SUCCESS) {
    SetLastError(error);
    return std::nullopt;
  }
  return devices;
}

}  // namespace

std::optional<std::vector<std::string>> Win32Devices::InterfacePaths(const Guid& interfaceClass) {
  const GUID native = ToGuid(interfaceClass);
  HDEVINFO set = SetupDiGetClassDevsA(&native, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> paths;
  SP_DEVICE_INTERFACE_DATA item{};
  item.cbSize = sizeof item;
  // Interfaces are enumerated across all devices in the set. A path that cannot be read is
  // skipped, so the vector can be shorter than the interface count.
  for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &native, index, &item); ++index) {
    DWORD size = 0;
    // The sizing call fails by design and only fills in the required size, which includes the
    // path's variable-length tail.
    SetupDiGetDeviceInterfaceDetailA(set, &item, nullptr, 0, &size, nullptr);
    // A size too small to hold even the fixed header means nothing usable came back.
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
    std::vector<uint8_t> buffer(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    // cbSize must be the size of the fixed structure, not of the whole buffer, or the detail call
    // rejects it.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (SetupDiGetDeviceInterfaceDetailA(set, &item, detail, size, nullptr, nullptr))
      paths.push_back(detail->DevicePath);
  }
  SetupDiDestroyDeviceInfoList(set);
  return paths;
}

std::optional<std::vector<PresentDevice>> Win32Devices::PresentDevices() { return ListDevices(nullptr); }

std::optional<std::vector<PresentDevice>> Win32Devices::PresentDevicesWithInterface(const Guid& interfaceClass) {
  const GUID native = ToGuid(interfaceClass);
  return ListDevices(&native);
}

bool Win32Devices::ChangeState(const std::string& instanceId, DeviceStateChange change) {
  // An empty set with no class: the device is added to it by instance id just below.
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  // Fails when the instance id names no known device; the state change is then skipped and false
  // is returned.
  bool ok = SetupDiOpenDeviceInfoA(set, instanceId.c_str(), nullptr, 0, &data) != FALSE;
  if (ok) {
    SP_PROPCHANGE_PARAMS params{};
    params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    // The port's change value goes straight into StateChange, so its numbering must match the
    // DICS_ values.
    params.StateChange = static_cast<DWORD>(change);
    // The change applies to every hardware profile, not just the current one.
    params.Scope = DICS_FLAG_GLOBAL;
    params.HwProfile = 0;
    ok = SetupDiSetClassInstallParamsA(set, &data, &params.ClassInstallHeader, sizeof params) &&
         SetupDiChangeState(set, &data);
  }
  // Kept across the set's destruction so a caller seeing false can read why.
  const DWORD error = GetLastError();
  SetupDiDestroyDeviceInfoList(set);
  SetLastError(error);
  return ok;
}

uint32_t Win32Devices::QueryAndRemoveSubtree(const std::string& instanceId, uint32_t* vetoType, std::string* vetoName) {
  DEVINST node = 0;
  // The API takes a non-const pointer but only reads the id.
  const CONFIGRET located = CM_Locate_DevNodeA(&node, const_cast<char*>(instanceId.c_str()), CM_LOCATE_DEVNODE_NORMAL);
  // A device that cannot be located returns that code, and the veto outputs are left untouched.
  if (located != CR_SUCCESS) return located;
  PNP_VETO_TYPE veto = PNP_VetoTypeUnknown;
  char name[MAX_PATH] = {};
  const CONFIGRET result = CM_Query_And_Remove_SubTreeA(node, &veto, name, MAX_PATH, 0);
  // Both outputs are optional; when present they are filled whatever the result, so on success
  // they hold the unknown veto type and an empty name.
  if (vetoType) *vetoType = static_cast<uint32_t>(veto);
  if (vetoName) *vetoName = name;
  return result;
}

Handle Win32Devices::RegisterInterfaceNotification(Handle window, const Guid& interfaceClass) {
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = ToGuid(interfaceClass);
  // A null Handle means registration failed. The returned handle must later go to
  // UnregisterNotification.
  return reinterpret_cast<Handle>(
      RegisterDeviceNotificationA(reinterpret_cast<HANDLE>(window), &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
}

bool Win32Devices::UnregisterNotification(Handle registration) {
  return UnregisterDeviceNotification(reinterpret_cast<HDEVNOTIFY>(registration)) != FALSE;
}

}  // namespace kvr::platform::win32

/*
 * Builds the table that maps each export's name to its address, for the eleven exports. It
 * installs that table on one virtual machine or offers it to every machine of the process.
 */
#include "kvrusb_builtin.h"

#include "kvrusb_exports.h"

namespace kvr::usbutil {

platform::sim::BuiltInModule KvrusbBuiltInModule() {
  platform::sim::BuiltInModule module;
  // Each function is stored as a generic ProcAddress. A binder must cast it back to the matching
  // pointer type from kvrusb_exports.h before calling it.
  auto add = [&module](const char* name, auto function) {
    module.byName[name] = reinterpret_cast<platform::ProcAddress>(function);
  };
  add("GetDevicePath", &GetDevicePath);
  add("GetVidPidDevicePath", &GetVidPidDevicePath);
  add("OpenDevice", &OpenDevice);
  add("OpenDeviceN", &OpenDeviceN);
  add("UserModeCmd", &UserModeCmd);
  add("UserModeCmd2", &UserModeCmd2);
  add("DisableUsbDevice", &DisableUsbDevice);
  add("EnableUsbDevice", &EnableUsbDevice);
  add("DisableEnableUsbDevice", &DisableEnableUsbDevice);
  add("UnPlugUsbDevice", &UnPlugUsbDevice);
  add("GetUSBVidPid", &GetUSBVidPid);
  return module;
}

// A fresh table is built on each call.
void ProvideKvrusbModule(platform::sim::Machine& machine) { machine.ProvideModule(kModuleName, KvrusbBuiltInModule()); }

void OfferKvrusbToEveryVirtualPc() { platform::sim::OfferModuleToEveryMachine(kModuleName, KvrusbBuiltInModule()); }

}  // namespace kvr::usbutil

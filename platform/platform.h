// The platform a process runs on: real Windows or the virtual PC. Chosen once
// per process; in builds that carry the virtual PC tests may put their own in place.
#pragma once

#include <functional>
#include <vector>

#include "ports/device_broadcast.h"
#include "ports/device_port.h"
#include "ports/module_port.h"
#include "ports/registry_port.h"
#include "ports/shell_port.h"
#include "ports/storage_port.h"
#include "ports/sync_port.h"
#include "ports/system_port.h"

namespace kvr::platform {

struct Platform {
  RegistryPort& registry;
  SystemPort& system;
  StoragePort& storage;
  DevicePort& devices;
  ModulePort& modules;
  SyncPort& sync;
  ShellPort& shell;
};

// Real Windows in the delivered build. Builds that carry the virtual PC use
// it when KVR_VIRTUAL_PC names its home folder, and always on Linux.
Platform& CurrentPlatform();

// For tests: replaces the process's platform (nullptr returns to the default).
// Only builds that carry the virtual PC have it.
void UsePlatformForTests(Platform* platform);

// The notification windows of the process's virtual PC (its own or a served
// one), for the virtual desktop's device broadcasts; empty on real Windows.
struct MachineWindows {
  std::function<Handle()> create;
  std::function<std::vector<DeviceChangeEvent>(Handle)> take;
  std::function<void(Handle)> destroy;
};
MachineWindows CurrentMachineWindows();
// For tests that put their own platform in place: its machine's windows
// (empty ones return to the default).
void UseMachineWindowsForTests(MachineWindows machine);

}  // namespace kvr::platform

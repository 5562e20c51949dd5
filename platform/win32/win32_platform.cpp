/*
 * Builds, on its first call, the one Platform used on real Windows and hands the same object to
 * every later caller; the adapters it refers to are function-local statics that live until the
 * process exits.
 */
#include "win32_platform.h"

#include "win32_platform_parts.h"

namespace kvr::platform::win32 {

Platform& Win32Platform() {
  static Win32Registry registry;
  static Win32System system;
  static Win32Storage storage;
  static Win32Devices devices;
  static Win32Modules modules;
  static Win32Sync sync;
  static Win32Shell shell;
  static Platform platform{registry, system, storage, devices, modules, sync, shell};
  return platform;
}

}  // namespace kvr::platform::win32

#include "win32_platform.h"

#include "win32_platform_parts.h"

namespace kvr::platform::win32 {

Platform& Win32Platform() {
  static Win32Registry registry;
  static Win32System system;
  static Platform platform{registry, system};
  return platform;
}

}  // namespace kvr::platform::win32

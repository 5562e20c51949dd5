// Device-interface paths and opening a path for the hub requests.
#include <algorithm>
#include <cstring>

#include "kvrusb_exports.h"
#include "platform/platform.h"

namespace kvr::usbutil {
namespace {

int32_t CopyInterfacePaths(const platform::Guid& interfaceClass, PathBuffer* paths) {
  const auto listed = platform::CurrentPlatform().devices.InterfacePaths(interfaceClass);
  if (!listed || !paths) return 0;
  int32_t stored = 0;
  for (const std::string& path : *listed) {
    // A path longer than its buffer is cut rather than written past the end.
    const size_t length = std::min(path.size(), static_cast<size_t>(kPathBufferSize - 1));
    std::memcpy(paths[stored], path.data(), length);
    paths[stored][length] = '\0';
    ++stored;
  }
  return stored;
}

}  // namespace
}  // namespace kvr::usbutil

using namespace kvr::usbutil;

KVR_API(int32_t) GetDevicePath(const kvr::platform::Guid* interfaceClass, PathBuffer* paths) {
  if (!interfaceClass) return 0;
  return CopyInterfacePaths(*interfaceClass, paths);
}

KVR_API(int32_t) GetVidPidDevicePath(PathBuffer* paths) {
  return CopyInterfacePaths(kvr::platform::kUsbDeviceInterfaceClass, paths);
}

KVR_API(kvr::platform::Handle) OpenDevice(const char* path) {
  namespace access = kvr::platform::access;
  if (!path) return kvr::platform::kInvalidHandle;
  return kvr::platform::CurrentPlatform().storage.OpenDevice(path, access::kGenericRead | access::kGenericWrite,
                                                             access::kShareRead | access::kShareWrite);
}

// Device-interface paths and opening a path for the hub requests.
#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "usb_operations.h"

namespace kvr::usbutil {

int32_t StoreInterfacePaths(const platform::Guid& interfaceClass, PathBuffer* paths) {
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

platform::Handle OpenForReadWrite(const char* path) {
  namespace access = platform::access;
  if (!path) return platform::kInvalidHandle;
  return platform::CurrentPlatform().storage.OpenDevice(path, access::kGenericRead | access::kGenericWrite,
                                                        access::kShareRead | access::kShareWrite);
}

}  // namespace kvr::usbutil

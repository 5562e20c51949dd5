// Handles and error numbers shared by every port. Values follow Windows so
// that the libraries can pass them through their exports unchanged.
#pragma once

#include <cstdint>

namespace kvr::platform {

// A Windows HANDLE (or HMODULE, HWND) carried as an integer; no OS type leaks
// into portable code.
using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;  // INVALID_HANDLE_VALUE
inline constexpr Handle kNullHandle = 0;

// The system error numbers the ports report through SystemPort::LastError.
namespace error {
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kInvalidFunction = 1;
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kPathNotFound = 3;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kInvalidHandle = 6;
inline constexpr uint32_t kNotReady = 21;
inline constexpr uint32_t kGenFailure = 31;
inline constexpr uint32_t kSharingViolation = 32;
inline constexpr uint32_t kNotSupported = 50;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kInsufficientBuffer = 122;
inline constexpr uint32_t kModNotFound = 126;
inline constexpr uint32_t kProcNotFound = 127;
inline constexpr uint32_t kAlreadyExists = 183;
inline constexpr uint32_t kNoMoreItems = 259;
inline constexpr uint32_t kNotOwner = 288;
inline constexpr uint32_t kUnrecognizedVolume = 1005;
inline constexpr uint32_t kResourceTypeNotFound = 1813;
inline constexpr uint32_t kResourceNameNotFound = 1814;
inline constexpr uint32_t kDeviceNotConnected = 1167;
}  // namespace error

}  // namespace kvr::platform

/*
 * Passes the StoragePort's drive and raw-device calls straight through to the Win32 file and
 * volume API. Queries that can fail come back as nullopt, while handle-based calls return the
 * system's result as a bool. Roots are drive roots such as "C:\\", and a device Handle from
 * OpenDevice must be closed with CloseHandle.
 */
#include "windows_headers.h"

#include "win32_platform_parts.h"

namespace kvr::platform::win32 {

// Bit 0 stands for drive A, bit 1 for B, and so on.
uint32_t Win32Storage::LogicalDrives() { return GetLogicalDrives(); }

DriveType Win32Storage::GetDriveType(const std::string& root) {
  // The system's code is cast directly, so DriveType's values must match the DRIVE_ constants.
  return static_cast<DriveType>(GetDriveTypeA(root.c_str()));
}

std::optional<VolumeInformation> Win32Storage::GetVolumeInformation(const std::string& root) {
  // MAX_PATH + 1 characters each is the largest buffer that call writes for a volume label or a
  // file-system name.
  char label[MAX_PATH + 1] = {};
  char fileSystem[MAX_PATH + 1] = {};
  DWORD serial = 0, maxComponent = 0, flags = 0;
  if (!GetVolumeInformationA(root.c_str(), label, sizeof label, &serial, &maxComponent, &flags, fileSystem,
                             sizeof fileSystem))
    return std::nullopt;
  return VolumeInformation{label, serial, fileSystem};
}

std::optional<DiskSpace> Win32Storage::GetDiskFreeSpace(const std::string& root) {
  ULARGE_INTEGER available, total, free;
  if (!GetDiskFreeSpaceExA(root.c_str(), &available, &total, &free)) return std::nullopt;
  // Reports total size and total free space; the space available to the calling user is read but
  // dropped.
  return DiskSpace{total.QuadPart, free.QuadPart};
}

Handle Win32Storage::OpenDevice(const std::string& path, uint32_t desiredAccess, uint32_t shareMode) {
  const HANDLE handle =
      CreateFileA(path.c_str(), desiredAccess, shareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return reinterpret_cast<Handle>(handle);
}

bool Win32Storage::DeviceIoControl(Handle device, uint32_t controlCode, const void* in, uint32_t inSize, void* out,
                                   uint32_t outSize, uint32_t* bytesReturned) {
  DWORD returned = 0;
  // The input is never written, but the API takes a non-const pointer.
  const BOOL ok = ::DeviceIoControl(reinterpret_cast<HANDLE>(device), controlCode, const_cast<void*>(in), inSize, out,
                                    outSize, &returned, nullptr);
  // The byte count is optional and is filled even when the call fails.
  if (bytesReturned) *bytesReturned = returned;
  return ok != FALSE;
}

bool Win32Storage::CloseHandle(Handle device) { return ::CloseHandle(reinterpret_cast<HANDLE>(device)) != FALSE; }

}  // namespace kvr::platform::win32

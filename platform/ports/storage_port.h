// Drives, volumes and device handles: what the libraries ask of Windows'
// file and I/O-control functions. Device handles come from volume paths
// ("\\.\X:") and device-interface paths; requests on them travel as the byte
// blocks Windows defines (scsi_pass_through.h, usb_hub_requests.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "handle.h"

namespace kvr::platform {

enum class DriveType : uint32_t {
  Unknown = 0,
  NoRootDirectory = 1,
  Removable = 2,
  Fixed = 3,
  Remote = 4,
  CdRom = 5,
  RamDisk = 6,
};

struct VolumeInformation {
  std::string label;
  uint32_t serial = 0;
  std::string fileSystem;  // "FAT", "FAT32", "NTFS", "CDFS"
};

struct DiskSpace {
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;
};

// CreateFile access and sharing bits.
namespace access {
inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kShareRead = 1;
inline constexpr uint32_t kShareWrite = 2;
}  // namespace access

// FSCTL_DISMOUNT_VOLUME, on a volume handle.
inline constexpr uint32_t kFsctlDismountVolume = 0x00090020u;

class StoragePort {
 public:
  virtual ~StoragePort() = default;

  // Bit n set: drive letter 'A' + n exists.
  virtual uint32_t LogicalDrives() = 0;
  // `root` is "X:\".
  virtual DriveType GetDriveType(const std::string& root) = 0;
  virtual std::optional<VolumeInformation> GetVolumeInformation(const std::string& root) = 0;
  virtual std::optional<DiskSpace> GetDiskFreeSpace(const std::string& root) = 0;

  // Opens a volume path ("\\.\X:") or a device-interface path with CreateFile's
  // access and sharing bits; kInvalidHandle and LastError on failure.
  virtual Handle OpenDevice(const std::string& path, uint32_t desiredAccess, uint32_t shareMode) = 0;
  virtual bool DeviceIoControl(Handle device, uint32_t controlCode, const void* in, uint32_t inSize, void* out,
                               uint32_t outSize, uint32_t* bytesReturned) = 0;
  virtual bool CloseHandle(Handle device) = 0;
};

}  // namespace kvr::platform

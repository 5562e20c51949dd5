// The Win32 adapter classes; only platform/win32/ sees them.
#pragma once

#include "platform/platform.h"

namespace kvr::platform::win32 {

// The module (HMODULE) whose image holds an address; null when none does.
void* ModuleOfAddress(const void* address);

// Reads and writes binary and DWORD values under the local-machine or current-user root. Reads
// give nullopt when the key or value is missing or has another type; writes create missing keys.
class Win32Registry final : public RegistryPort {
 public:
  std::optional<std::vector<uint8_t>> ReadBinary(RegistryRoot root, const std::string& keyPath,
                                                 const std::string& valueName) override;
  bool WriteBinary(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                   const std::vector<uint8_t>& value) override;
  std::optional<uint32_t> ReadDword(RegistryRoot root, const std::string& keyPath,
                                    const std::string& valueName) override;
  bool WriteDword(RegistryRoot root, const std::string& keyPath, const std::string& valueName, uint32_t value) override;
};

// Answers time, version, text-conversion, folder, module-path and last-error queries from the
// running system.
class Win32System final : public SystemPort {
 public:
  Guid CreateUuid() override;
  WindowsVersion Version() override;
  uint32_t TickCount() override;
  void Sleep(uint32_t milliseconds) override;
  SystemTime LocalTime() override;
  SystemTime UtcTime() override;
  std::string SystemDirectory() override;
  uint16_t DefaultLanguageId() override;
  uint32_t AnsiCodePage() override;
  std::u16string AnsiToWide(const std::string& text) override;
  std::string WideToAnsi(const std::u16string& text) override;
  void DebugOutput(const std::string& text) override;
  std::string DesktopFolder() override;
  std::string ModulePath(const void* address) override;
  // LastError and SetLastError give the port's callers access to the per-thread Windows error that
  // the other adapters preserve across their cleanup.
  uint32_t LastError() override;
  void SetLastError(uint32_t error) override;
};

// Drives and raw device access. OpenDevice gives the Win32 invalid-handle value, not null, when it
// fails, and its handles are closed with CloseHandle.
class Win32Storage final : public StoragePort {
 public:
  uint32_t LogicalDrives() override;
  DriveType GetDriveType(const std::string& root) override;
  std::optional<VolumeInformation> GetVolumeInformation(const std::string& root) override;
  std::optional<DiskSpace> GetDiskFreeSpace(const std::string& root) override;
  Handle OpenDevice(const std::string& path, uint32_t desiredAccess, uint32_t shareMode) override;
  bool DeviceIoControl(Handle device, uint32_t controlCode, const void* in, uint32_t inSize, void* out,
                       uint32_t outSize, uint32_t* bytesReturned) override;
  bool CloseHandle(Handle device) override;
};

// Device listing, state changes, subtree removal and interface-arrival notifications, all keyed by
// device instance id or interface class.
class Win32Devices final : public DevicePort {
 public:
  std::optional<std::vector<std::string>> InterfacePaths(const Guid& interfaceClass) override;
  std::optional<std::vector<PresentDevice>> PresentDevices() override;
  std::optional<std::vector<PresentDevice>> PresentDevicesWithInterface(const Guid& interfaceClass) override;
  bool ChangeState(const std::string& instanceId, DeviceStateChange change) override;
  uint32_t QueryAndRemoveSubtree(const std::string& instanceId, uint32_t* vetoType, std::string* vetoName) override;
  Handle RegisterInterfaceNotification(Handle window, const Guid& interfaceClass) override;
  bool UnregisterNotification(Handle registration) override;
};

// Loads and frees modules, binds exports by name or ordinal, and finds resources built into a
// module.
class Win32Modules final : public ModulePort {
 public:
  Handle LoadModule(const std::string& nameOrPath) override;
  ProcAddress BindByName(Handle module, const std::string& name) override;
  ProcAddress BindByOrdinal(Handle module, uint16_t ordinal) override;
  bool UnloadModule(Handle module) override;
  // A null address searches the module that started the process; any other address must lie inside
  // a loaded module's image.
  std::optional<ResourceBytes> FindModuleResource(const void* addressInModule, const std::string& type,
                                                  uint16_t id) override;
};

// Named mutexes shared between processes; each create needs a matching CloseMutex, and a wait that
// succeeds needs a matching ReleaseMutex.
class Win32Sync final : public SyncPort {
 public:
  NamedMutex CreateNamedMutex(const std::string& name, bool initiallyOwned) override;
  uint32_t WaitForMutex(Handle mutex, uint32_t timeoutMilliseconds) override;
  bool ReleaseMutex(Handle mutex) override;
  bool CloseMutex(Handle mutex) override;
};

// Opens folders and starts programs through the shell; both give true only when the shell accepted
// the request.
class Win32Shell final : public ShellPort {
 public:
  bool OpenFolder(const std::string& path) override;
  bool StartProgram(const std::string& path, const std::string& arguments) override;
};

}  // namespace kvr::platform::win32

// The virtual PC's adapters of the ports: thin views on its Machine, clock,
// registry and home folder.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "embedded_resources.h"
#include "folder_windows.h"
#include "machine.h"
#include "platform/platform.h"

namespace kvr::platform::sim {

// Programs on the virtual PC are the host's own files: the path of the module
// holding `address` (nullptr: the executable).
std::string HostModulePath(const void* address);

class SimSystem final : public SystemPort {
 public:
  SimSystem(Machine& machine, std::string desktop);

  WindowsVersion Version() override;
  uint32_t TickCount() override;
  void Sleep(uint32_t milliseconds) override;
  double TimeRate() override { return machine_.Clock().Factor(); }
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
  uint32_t LastError() override;
  void SetLastError(uint32_t error) override;

  // The ANSI code page follows the default language, as Windows' system
  // locale does, unless a test or tool sets one of its own afterwards.
  void SetDefaultLanguageId(uint16_t language);
  void SetAnsiCodePage(uint32_t codePage);
  // What was sent to the debugger so far (tests read it).
  std::vector<std::string> DebugLines() const;
  void ClearDebugLines();

 private:
  Machine& machine_;
  std::string desktop_;
  int64_t epochMilliseconds_;  // wall-clock time when the machine started
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  uint16_t language_ = 0x0409;
  uint32_t codePage_ = 1252;
};

class SimStorage final : public StoragePort {
 public:
  explicit SimStorage(Machine& machine) : machine_(machine) {}
  uint32_t LogicalDrives() override { return machine_.LogicalDrives(); }
  DriveType GetDriveType(const std::string& root) override { return machine_.GetDriveType(root); }
  std::optional<VolumeInformation> GetVolumeInformation(const std::string& root) override {
    return machine_.GetVolumeInformation(root);
  }
  std::optional<DiskSpace> GetDiskFreeSpace(const std::string& root) override {
    return machine_.GetDiskFreeSpace(root);
  }
  Handle OpenDevice(const std::string& path, uint32_t desiredAccess, uint32_t shareMode) override {
    return machine_.OpenDevice(path, desiredAccess, shareMode);
  }
  bool DeviceIoControl(Handle device, uint32_t controlCode, const void* in, uint32_t inSize, void* out,
                       uint32_t outSize, uint32_t* bytesReturned) override {
    return machine_.DeviceIoControl(device, controlCode, in, inSize, out, outSize, bytesReturned);
  }
  bool CloseHandle(Handle device) override { return machine_.CloseHandle(device); }

 private:
  Machine& machine_;
};

class SimDevices final : public DevicePort {
 public:
  explicit SimDevices(Machine& machine) : machine_(machine) {}
  std::optional<std::vector<std::string>> InterfacePaths(const Guid& interfaceClass) override {
    return machine_.InterfacePaths(interfaceClass);
  }
  std::optional<std::vector<PresentDevice>> PresentDevices() override { return machine_.PresentDevices(nullptr); }
  std::optional<std::vector<PresentDevice>> PresentDevicesWithInterface(const Guid& interfaceClass) override {
    return machine_.PresentDevices(&interfaceClass);
  }
  bool ChangeState(const std::string& instanceId, DeviceStateChange change) override {
    return machine_.ChangeState(instanceId, change);
  }
  uint32_t QueryAndRemoveSubtree(const std::string& instanceId, uint32_t* vetoType, std::string* vetoName) override {
    return machine_.QueryAndRemoveSubtree(instanceId, vetoType, vetoName);
  }
  Handle RegisterInterfaceNotification(Handle window, const Guid& interfaceClass) override {
    return machine_.RegisterInterfaceNotification(window, interfaceClass);
  }
  bool UnregisterNotification(Handle registration) override { return machine_.UnregisterNotification(registration); }

 private:
  Machine& machine_;
};

// WNASPI32 (Windows 98 and Me) and WtsApi32 (2000 and later) are built in;
// other modules are whatever ProvideModule put in place.
class SimModules final : public ModulePort {
 public:
  explicit SimModules(Machine& machine);
  ~SimModules() override;
  Handle LoadModule(const std::string& nameOrPath) override;
  ProcAddress BindByName(Handle module, const std::string& name) override { return machine_.BindByName(module, name); }
  ProcAddress BindByOrdinal(Handle module, uint16_t ordinal) override {
    return machine_.BindByOrdinal(module, ordinal);
  }
  bool UnloadModule(Handle module) override { return machine_.UnloadModule(module); }
  // The process's own modules carry their resources, as on Windows.
  std::optional<ResourceBytes> FindModuleResource(const void* addressInModule, const std::string& type,
                                                  uint16_t id) override {
    return FindEmbeddedResource(addressInModule, type, id);
  }

 private:
  Machine& machine_;
};

class SimSync final : public SyncPort {
 public:
  explicit SimSync(Machine& machine) : machine_(machine) {}
  NamedMutex CreateNamedMutex(const std::string& name, bool initiallyOwned) override {
    NamedMutex result;
    result.handle = machine_.CreateNamedMutex(name, initiallyOwned, &result.alreadyExisted);
    return result;
  }
  uint32_t WaitForMutex(Handle mutex, uint32_t timeoutMilliseconds) override {
    return machine_.WaitForMutex(mutex, timeoutMilliseconds);
  }
  bool ReleaseMutex(Handle mutex) override { return machine_.ReleaseMutex(mutex); }
  bool CloseMutex(Handle mutex) override { return machine_.CloseMutex(mutex); }

 private:
  Machine& machine_;
};

// The virtual PC runs no Windows programs and has no file browser: it keeps
// the requests so that tests and tools can see what would have opened.
class SimShell final : public ShellPort {
 public:
  explicit SimShell(Machine& machine, SimSystem& system) : machine_(machine), system_(system) {}
  bool OpenFolder(const std::string& path) override;
  bool StartProgram(const std::string& path, const std::string& arguments) override;
  std::vector<std::string> Requests() const;
  // The file browser's folder windows.
  FolderWindows& Folders() { return folders_; }

 private:
  Machine& machine_;
  SimSystem& system_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  FolderWindows folders_;
};

}  // namespace kvr::platform::sim

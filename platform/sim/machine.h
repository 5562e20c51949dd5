// The virtual PC's hardware and operating-system state: its root hub with the
// plugged devices, the volumes and drive letters Windows would give them,
// device interfaces, open handles, device-change notifications, named
// mutexes and run-time modules. The port adapters (sim_ports.h) are thin
// views on it; all of it is guarded by one lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emulator/device_endpoint.h"
#include "platform/ports/device_broadcast.h"
#include "platform/ports/device_port.h"
#include "platform/ports/module_port.h"
#include "platform/ports/storage_port.h"
#include "platform/ports/sync_port.h"
#include "sim_clock.h"
#include "volume_reader.h"
#include "windows_release.h"

namespace kvr::platform::sim {

// The calling thread's last error, shared by all of the virtual PC's ports.
uint32_t LastErrorOfThread();
void SetLastErrorOfThread(uint32_t error);

// A module the virtual PC provides in place of a DLL on disk.
struct BuiltInModule {
  std::map<std::string, ProcAddress> byName;
  std::map<uint16_t, ProcAddress> byOrdinal;
  // Names not in the table, looked up in a module file the host system loaded.
  std::function<ProcAddress(const std::string&)> otherNames;
};

// Offers a module to every virtual PC of this process (those made later
// too), for libraries that the process carries built in (KVRUSB). A module
// put in place with ProvideModule takes precedence.
void OfferModuleToEveryMachine(const std::string& name, BuiltInModule module);

// Modules this process provides to every virtual PC it uses (in-process or
// served): a library under test registers itself here under its DLL name.
void ProvideModuleToProcess(const std::string& name, BuiltInModule module);

class Machine {
 public:
  static constexpr int kHubPorts = 8;
  static constexpr uint32_t kDefaultReenumerationDelayMs = 1500;

  explicit Machine(SimClock& clock);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  SimClock& Clock() { return clock_; }

  // --- configuration
  void SetRelease(WindowsRelease release);
  WindowsRelease Release() const;
  void SetUser(UserKind user);
  UserKind User() const;
  void SetReenumerationDelay(uint32_t milliseconds);

  // --- hub ports (1..kHubPorts)
  bool Plug(int port, std::shared_ptr<emulator::DeviceEndpoint> device);
  void Unplug(int port);
  std::shared_ptr<emulator::DeviceEndpoint> DeviceAt(int port) const;
  // Notices presentation changes and applies those whose re-enumeration
  // delay has passed; every port call runs it first.
  void Refresh();
  // Lets machine time pass until no re-enumeration is pending (at most `limitMs`).
  bool Settle(uint32_t limitMs = 60000);

  // --- storage
  uint32_t LogicalDrives();
  DriveType GetDriveType(const std::string& root);
  std::optional<VolumeInformation> GetVolumeInformation(const std::string& root);
  std::optional<DiskSpace> GetDiskFreeSpace(const std::string& root);
  Handle OpenDevice(const std::string& path, uint32_t desiredAccess, uint32_t shareMode);
  bool DeviceIoControl(Handle device, uint32_t controlCode, const void* in, uint32_t inSize, void* out,
                       uint32_t outSize, uint32_t* bytesReturned);
  bool CloseHandle(Handle device);
  size_t OpenHandleCount() const;
  // Volume dismounts sent to the volumes of the device in that port so far.
  int DismountCount(int port) const;

  // --- device interfaces and setup
  std::optional<std::vector<std::string>> InterfacePaths(const Guid& interfaceClass);
  std::vector<PresentDevice> PresentDevices(const Guid* withInterface);
  bool ChangeState(const std::string& instanceId, DeviceStateChange change);
  uint32_t QueryAndRemoveSubtree(const std::string& instanceId, uint32_t* vetoType, std::string* vetoName);

  // --- windows and notifications
  // A top-level window of the machine; it receives volume broadcasts always
  // and interface broadcasts for the classes it registers. The sink (if any)
  // is called on the thread that caused the event, outside the machine's lock.
  Handle CreateWindow(std::function<void(const DeviceChangeEvent&)> sink = nullptr);
  void DestroyWindow(Handle window);
  std::vector<DeviceChangeEvent> TakeDeviceChanges(Handle window);
  Handle RegisterInterfaceNotification(Handle window, const Guid& interfaceClass);
  // Told (outside the lock, after the volume's broadcast) of each volume that
  // left without being stopped first: pulled out or dropped by its device,
  // not taken away by a safe removal or a state change.
  void SetSurpriseRemovalSink(std::function<void(char letter)> sink);
  bool UnregisterNotification(Handle registration);

  // --- ASPI (Windows 98 and Me): one host adapter per enumerated device, one
  // target per logical unit.
  uint32_t AspiSupportInfo();
  uint32_t AspiSendCommand(void* requestBlock);

  // --- run-time modules
  void ProvideModule(const std::string& name, BuiltInModule module);
  // A missing module fails to load even when it is provided.
  void SetModuleMissing(const std::string& name, bool missing);
  Handle LoadModule(const std::string& nameOrPath);
  ProcAddress BindByName(Handle module, const std::string& name);
  ProcAddress BindByOrdinal(Handle module, uint16_t ordinal);
  bool UnloadModule(Handle module);

  // --- named mutexes
  Handle CreateNamedMutex(const std::string& name, bool initiallyOwned, bool* alreadyExisted);
  uint32_t WaitForMutex(Handle mutex, uint32_t timeoutMilliseconds);
  bool ReleaseMutex(Handle mutex);
  bool CloseMutex(Handle mutex);

 private:
  struct Unit {
    emulator::PresentedUnit presented;
    std::string vendor, product, revision;  // from INQUIRY
    bool removable = true;
    std::string interfacePath;
    std::string instanceId;
    std::string hardwareId;
  };
  struct Slot {
    std::shared_ptr<emulator::DeviceEndpoint> device;
    bool attached = false;  // enumerated by the machine
    bool disabled = false;  // by a state change
    bool removed = false;   // by a query-and-remove
    bool pulled = false;    // out of the port; dropped at the next re-enumeration
    bool restart = false;   // a property change asks for a re-enumeration
    uint64_t seenGeneration = 0;
    std::optional<uint64_t> dueAt;
    std::vector<Unit> units;
    std::string instanceId, hardwareId, interfacePath;
    // One call at a time reaches the device, whichever thread makes it.
    std::shared_ptr<std::mutex> io = std::make_shared<std::mutex>();
    uint16_t address = 0;
  };
  struct Volume {
    char letter = 0;
    int port = 0;  // 0: the system drive
    int lun = 0;
    uint64_t startLba = 0;
    DriveType type = DriveType::Fixed;
    std::optional<VolumeFacts> facts;
    bool remount = false;
    std::string key;
  };
  enum class HandleKind { Volume, UnitInterface, Hub, UsbDevice, Module, Mutex, Window, Registration };
  struct HandleEntry {
    explicit HandleEntry(HandleKind what) : kind(what) {}
    HandleKind kind;
    char letter = 0;
    std::string key;  // volume key, interface path, module or mutex name
    int port = 0;
    int lun = 0;
    bool writable = false;
    Handle window = 0;
    Guid interfaceClass;
  };
  struct Window {
    std::deque<DeviceChangeEvent> events;
    std::function<void(const DeviceChangeEvent&)> sink;
  };
  struct MutexState {
    int references = 0;
    std::thread::id owner;
    int recursion = 0;
  };
  using Delivery = std::vector<std::pair<std::function<void(const DeviceChangeEvent&)>, DeviceChangeEvent>>;

  bool Present(const Slot& slot) const;
  void RefreshLocked(Delivery& delivery);
  void ReenumerateLocked(int port, Delivery& delivery);
  void ReadUnitsLocked(int port, Slot& slot);
  std::vector<Volume> ReadVolumesLocked(int port, const Slot& slot);
  void BroadcastLocked(uint32_t event, const std::vector<uint8_t>& header, const Guid* interfaceClass,
                       Delivery& delivery);
  static void Deliver(Delivery& delivery);
  Volume* VolumeByRoot(const std::string& root);
  Volume* VolumeByKey(const std::string& key);
  bool RawAccessAllowedLocked(DriveType type) const;
  Handle NewHandleLocked(HandleEntry entry);
  HandleEntry* EntryLocked(Handle handle, HandleKind kind);
  bool PassThroughLocked(HandleEntry& entry, bool direct, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                         uint32_t* bytesReturned, std::unique_lock<std::mutex>& lock);
  bool HubRequestLocked(uint32_t controlCode, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                        uint32_t* bytesReturned, std::unique_lock<std::mutex>& lock);
  void RemountLocked(Volume& volume);
  // The volume's facts, read again if it was remounted; null (with the
  // thread's last error set) for no such drive or no readable file system.
  const VolumeFacts* MountedFactsLocked(const std::string& root);
  std::string HubPath() const;

  void Watch();
  void StartWatcher();

  SimClock& clock_;
  mutable std::mutex mutex_;
  WindowsRelease release_ = WindowsRelease::XpSp2;
  UserKind user_ = UserKind::Administrator;
  uint32_t reenumerationDelayMs_ = kDefaultReenumerationDelayMs;
  Slot slots_[kHubPorts + 1];
  std::map<char, Volume> volumes_;
  std::map<Handle, HandleEntry> handles_;
  Handle nextHandle_ = 0x100;
  std::map<Handle, Window> windows_;
  std::function<void(char)> surpriseRemoval_;
  std::map<int, int> dismounts_;
  std::map<std::string, BuiltInModule> modules_;
  std::set<std::string> missingModules_;
  std::map<std::string, MutexState> mutexes_;
  uint16_t nextAddress_ = 1;

  // Notices presentation changes within a few real milliseconds, so that the
  // re-enumeration delay counts from the change, not from the next port call.
  std::mutex watchMutex_;
  std::condition_variable watchStop_;
  bool stopping_ = false;
  std::thread watcher_;  // see StartWatcher
};

}  // namespace kvr::platform::sim

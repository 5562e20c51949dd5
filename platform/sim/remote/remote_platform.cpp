/*
 * Acts as the client of a virtual PC served by another process. Each port method writes an Op byte
 * and its arguments with a Writer, sends them over this thread's connection through
 * RemoteCaller::Call, and reads the answer. The answer's first U32 becomes the thread's last
 * error. RemoteVirtualPc bundles the ports into a Platform and adds machine controls such as
 * plugging devices and the clock. Modules resolve in a private local Machine. Its built-in
 * WNASPI32 forwards ASPI calls to whichever caller last loaded it, held in aspiServer.
 */
#include "remote_platform.h"

#include <atomic>
#include <cctype>
#include <cstring>

#include "platform/ports/aspi.h"
#include "platform/ports/scsi_pass_through.h"
#include "platform/sim/code_pages.h"
#include "platform/sim/sim_ports.h"

namespace kvr::platform::sim::remote {
namespace {

// Every request begins with its Op byte; arguments follow in the order the server reads them.
Writer Request(Op op) {
  Writer writer;
  writer.U8(static_cast<uint8_t>(op));
  return writer;
}

// The field order data1, data2, data3, then each byte of data4, must match the server's reader.
void WriteGuid(Writer& out, const Guid& guid) {
  out.U32(guid.data1).U16(guid.data2).U16(guid.data3);
  for (uint8_t byte : guid.data4) out.U8(byte);
}

// Eight U16 fields, in exactly the order the server writes them.
SystemTime ReadTime(Reader& in) {
  SystemTime t;
  t.year = in.U16();
  t.month = in.U16();
  t.dayOfWeek = in.U16();
  t.day = in.U16();
  t.hour = in.U16();
  t.minute = in.U16();
  t.second = in.U16();
  t.milliseconds = in.U16();
  return t;
}

// The answer is a success byte, then a count, then an instance id and hardware id for each device.
// A 0 byte or a truncated answer gives nothing.
std::optional<std::vector<PresentDevice>> ReadDevices(Reader& in) {
  if (!in.U8()) return std::nullopt;
  std::vector<PresentDevice> devices(in.U32());
  for (auto& device : devices) {
    device.instanceId = in.Text();
    device.hardwareId = in.Text();
  }
  if (in.Failed()) return std::nullopt;
  return devices;
}

// An answer: the last error first, then the body the reader continues with.
struct Answer {
  std::vector<uint8_t> bytes;
  // Must stay declared after bytes: members initialize in declaration order, so this reader is
  // built only once bytes holds the answer.
  Reader reader{bytes};
  explicit Answer(std::vector<uint8_t> received) : bytes(std::move(received)) {
    // An empty answer means the call failed, so it sets kDeviceNotConnected and leaves the body
    // unread.
    SetLastErrorOfThread(bytes.empty() ? error::kDeviceNotConnected : reader.U32());
  }
};

// The ASPI functions the client's WNASPI32 binds to reach the server that
// loaded the module last.
std::atomic<RemoteCaller*> aspiServer{nullptr};

uint32_t KVR_ASPI_CALL RemoteGetAspiSupportInfo() {
  RemoteCaller* caller = aspiServer.load();
  // Uses the same encoding as Machine::AspiSupportInfo: the status is in bits 8 to 15.
  if (!caller) return static_cast<uint32_t>(aspi::kStatusNoAdapters) << 8;
  Answer answer(caller->Call(Request(Op::AspiSupportInfo)));
  return answer.reader.U32();
}

// Sends the execute block and the contents of its data buffer. The answer holds a status, the
// server's block and the data. The client's buffer pointer is restored in the block before copying
// it back, since the server's copy holds a pointer of its own. Data is copied back only when its
// size equals the requested length, for every direction.
uint32_t KVR_ASPI_CALL RemoteSendAspiCommand(void* requestBlock) {
  RemoteCaller* caller = aspiServer.load();
  auto* srb = static_cast<uint8_t*>(requestBlock);
  // Returns without touching the block.
  if (!caller || !srb) return aspi::kStatusInvalidHostAdapter;
  uint32_t length;
  std::memcpy(&length, srb + aspi::kBufferLength, 4);
  uint8_t* buffer;
  std::memcpy(&buffer, srb + aspi::kBufferPointer, sizeof buffer);
  // Empty when there is no buffer or the length is 0.
  std::vector<uint8_t> data(buffer && length ? buffer : nullptr, buffer && length ? buffer + length : nullptr);
  Writer request = Request(Op::AspiSendCommand);
  request.Bytes(srb, aspi::kExecuteBlockSize).Bytes(data);
  Answer answer(caller->Call(request));
  const uint32_t status = answer.reader.U32();
  std::vector<uint8_t> block = answer.reader.Bytes();
  std::vector<uint8_t> back = answer.reader.Bytes();
  // A short or malformed answer is reported as an error in the block as well as in the return
  // value.
  if (answer.reader.Failed() || block.size() != aspi::kExecuteBlockSize) {
    srb[aspi::kStatus] = aspi::kStatusError;
    return aspi::kStatusError;
  }
  std::memcpy(block.data() + aspi::kBufferPointer, &buffer, sizeof buffer);
  std::memcpy(srb, block.data(), block.size());
  if (buffer && back.size() == length) std::memcpy(buffer, back.data(), length);
  return status;
}

}  // namespace

// On any connection failure, this thread's connection is dropped so its next call connects again.
// The empty result then makes Answer set kDeviceNotConnected.
std::vector<uint8_t> RemoteCaller::Call(const Writer& request) {
  Connection* connection = ThreadConnection();
  std::vector<uint8_t> answer;
  if (!connection || !connection->Send(request.Data()) || !connection->Receive(answer)) {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.erase(std::this_thread::get_id());
    return {};
  }
  return answer;
}

// Opens this thread's connection if it has none yet.
bool RemoteCaller::Reachable() { return ThreadConnection() != nullptr; }

// Connections are kept per thread id. An entry that failed to connect stays null and is retried on
// the next call from that thread.
Connection* RemoteCaller::ThreadConnection() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& connection = connections_[std::this_thread::get_id()];
  if (!connection) connection = remote::Connect(home_, nullptr);
  return connection.get();
}

// ---------------------------------------------------------------- the ports

struct RemoteVirtualPc::Ports {
  // Most calls are round trips to the server. ModulePath and the last-error pair stay local, and
  // the last error is the value each Answer stored for this thread.
  class System final : public SystemPort {
   public:
    explicit System(RemoteCaller& caller) : caller_(caller) {}
    // The five fields are read in the order the server writes them.
    WindowsVersion Version() override {
      Answer answer(caller_.Call(Request(Op::Version)));
      WindowsVersion v;
      v.major = answer.reader.U32();
      v.minor = answer.reader.U32();
      v.build = answer.reader.U32();
      v.platformId = answer.reader.U32();
      v.servicePack = answer.reader.Text();
      return v;
    }
    uint32_t TickCount() override { return Answer(caller_.Call(Request(Op::TickCount))).reader.U32(); }
    // The answer is discarded without building an Answer, so the thread's last error is left
    // unchanged; the same holds for DebugOutput.
    void Sleep(uint32_t milliseconds) override { caller_.Call(Request(Op::Sleep).U32(milliseconds)); }
    SystemTime LocalTime() override {
      Answer answer(caller_.Call(Request(Op::LocalTime)));
      return ReadTime(answer.reader);
    }
    SystemTime UtcTime() override {
      Answer answer(caller_.Call(Request(Op::UtcTime)));
      return ReadTime(answer.reader);
    }
    std::string SystemDirectory() override { return Answer(caller_.Call(Request(Op::SystemDirectory))).reader.Text(); }
    uint16_t DefaultLanguageId() override { return Answer(caller_.Call(Request(Op::DefaultLanguageId))).reader.U16(); }
    uint32_t AnsiCodePage() override { return Answer(caller_.Call(Request(Op::AnsiCodePage))).reader.U32(); }
    // Converted here with the served machine's code page: the text is the client's.
    std::u16string AnsiToWide(const std::string& text) override { return CodePageToWide(AnsiCodePage(), text); }
    // Each conversion first asks the server for its code page.
    std::string WideToAnsi(const std::u16string& text) override { return WideToCodePage(AnsiCodePage(), text); }
    void DebugOutput(const std::string& text) override { caller_.Call(Request(Op::DebugOutput).Text(text)); }
    std::string DesktopFolder() override { return Answer(caller_.Call(Request(Op::DesktopFolder))).reader.Text(); }
    std::string ModulePath(const void* address) override { return HostModulePath(address); }
    uint32_t LastError() override { return LastErrorOfThread(); }
    void SetLastError(uint32_t error) override { SetLastErrorOfThread(error); }

   private:
    RemoteCaller& caller_;
  };

  class Registry final : public RegistryPort {
   public:
    explicit Registry(RemoteCaller& caller) : caller_(caller) {}
    // The answer is a found byte and then the value. Both are read before checking, so a truncated
    // answer also gives nothing.
    std::optional<std::vector<uint8_t>> ReadBinary(RegistryRoot root, const std::string& key,
                                                   const std::string& name) override {
      Answer answer(caller_.Call(Request(Op::RegistryReadBinary).U8(static_cast<uint8_t>(root)).Text(key).Text(name)));
      const bool found = answer.reader.U8();
      auto value = answer.reader.Bytes();
      if (!found || answer.reader.Failed()) return std::nullopt;
      return value;
    }
    bool WriteBinary(RegistryRoot root, const std::string& key, const std::string& name,
                     const std::vector<uint8_t>& value) override {
      return Answer(
                 caller_.Call(
                     Request(Op::RegistryWriteBinary).U8(static_cast<uint8_t>(root)).Text(key).Text(name).Bytes(value)))
                 .reader.U8() != 0;
    }
    // The answer is a found byte followed by a U32.
    std::optional<uint32_t> ReadDword(RegistryRoot root, const std::string& key, const std::string& name) override {
      Answer answer(caller_.Call(Request(Op::RegistryReadDword).U8(static_cast<uint8_t>(root)).Text(key).Text(name)));
      const bool found = answer.reader.U8();
      const uint32_t value = answer.reader.U32();
      if (!found || answer.reader.Failed()) return std::nullopt;
      return value;
    }
    bool WriteDword(RegistryRoot root, const std::string& key, const std::string& name, uint32_t value) override {
      return Answer(caller_.Call(
                        Request(Op::RegistryWriteDword).U8(static_cast<uint8_t>(root)).Text(key).Text(name).U32(value)))
                 .reader.U8() != 0;
    }

   private:
    RemoteCaller& caller_;
  };

  class Storage final : public StoragePort {
   public:
    explicit Storage(RemoteCaller& caller) : caller_(caller) {}
    uint32_t LogicalDrives() override { return Answer(caller_.Call(Request(Op::LogicalDrives))).reader.U32(); }
    DriveType GetDriveType(const std::string& root) override {
      return static_cast<DriveType>(Answer(caller_.Call(Request(Op::GetDriveType).Text(root))).reader.U32());
    }
    std::optional<VolumeInformation> GetVolumeInformation(const std::string& root) override {
      Answer answer(caller_.Call(Request(Op::GetVolumeInformation).Text(root)));
      if (!answer.reader.U8()) return std::nullopt;
      VolumeInformation info;
      info.label = answer.reader.Text();
      info.serial = answer.reader.U32();
      info.fileSystem = answer.reader.Text();
      if (answer.reader.Failed()) return std::nullopt;
      return info;
    }
    std::optional<DiskSpace> GetDiskFreeSpace(const std::string& root) override {
      Answer answer(caller_.Call(Request(Op::GetDiskFreeSpace).Text(root)));
      const bool ok = answer.reader.U8();
      // Braced initialization reads the two U64 values left to right, matching the wire order.
      DiskSpace space{answer.reader.U64(), answer.reader.U64()};
      if (!ok || answer.reader.Failed()) return std::nullopt;
      return space;
    }
    Handle OpenDevice(const std::string& path, uint32_t desiredAccess, uint32_t shareMode) override {
      Answer answer(caller_.Call(Request(Op::OpenDevice).Text(path).U32(desiredAccess).U32(shareMode)));
      const Handle handle = answer.reader.I64();
      // A truncated answer gives kInvalidHandle instead of a partial value.
      return answer.reader.Failed() ? kInvalidHandle : handle;
    }
    // Sends the whole input and the output size. A direct pass-through's pointer means nothing to
    // the server, so outgoing data travels separately, and incoming data comes back as `back`. The
    // answer is the success byte, bytesReturned, the output bytes and that data. The caller's data
    // pointer is put back in the output, since the server's output carries its own.
    bool DeviceIoControl(Handle device, uint32_t controlCode, const void* in, uint32_t inSize, void* out,
                         uint32_t outSize, uint32_t* bytesReturned) override {
      if (bytesReturned) *bytesReturned = 0;
      const auto* input = static_cast<const uint8_t*>(in);
      // The direct pass-through's data buffer travels by copy, both ways.
      uint8_t* callerData = nullptr;
      uint32_t length = 0;
      std::vector<uint8_t> data;
      // Only a full-size input is treated as direct; anything else is forwarded as plain bytes.
      const bool direct = controlCode == scsi::kIoctlScsiPassThroughDirect && in && inSize >= scsi::kStructSize;
      if (direct) {
        callerData = static_cast<uint8_t*>(scsi::GetPointer(input, scsi::kDataBuffer));
        length = scsi::Get32(input, scsi::kDataTransferLength);
        if (callerData && length && input[scsi::kDataDirection] == scsi::kDataOut)
          data.assign(callerData, callerData + length);
      }
      Writer request = Request(Op::DeviceIoControl);
      request.I64(device).U32(controlCode).Bytes(in, in ? inSize : 0).U32(out ? outSize : 0).Bytes(data).U32(length);
      Answer answer(caller_.Call(request));
      const bool ok = answer.reader.U8();
      const uint32_t returned = answer.reader.U32();
      const auto output = answer.reader.Bytes();
      const auto back = answer.reader.Bytes();
      // A malformed answer returns false with bytesReturned left at 0.
      if (answer.reader.Failed()) return false;
      if (out) std::memcpy(out, output.data(), std::min<size_t>(output.size(), outSize));
      if (direct && out && outSize >= scsi::kStructSize)
        scsi::PutPointer(static_cast<uint8_t*>(out), scsi::kDataBuffer, callerData);
      // Incoming data is copied only on success and only when exactly the requested length came
      // back.
      if (direct && ok && callerData && back.size() == length && input[scsi::kDataDirection] != scsi::kDataOut)
        std::memcpy(callerData, back.data(), length);
      if (bytesReturned) *bytesReturned = returned;
      return ok;
    }
    bool CloseHandle(Handle device) override {
      return Answer(caller_.Call(Request(Op::CloseHandle).I64(device))).reader.U8() != 0;
    }

   private:
    RemoteCaller& caller_;
  };

  class Devices final : public DevicePort {
   public:
    explicit Devices(RemoteCaller& caller) : caller_(caller) {}
    // The answer is a success byte, then a count and that many paths.
    std::optional<std::vector<std::string>> InterfacePaths(const Guid& interfaceClass) override {
      Writer request = Request(Op::InterfacePaths);
      WriteGuid(request, interfaceClass);
      Answer answer(caller_.Call(request));
      if (!answer.reader.U8()) return std::nullopt;
      std::vector<std::string> paths(answer.reader.U32());
      for (auto& path : paths) path = answer.reader.Text();
      if (answer.reader.Failed()) return std::nullopt;
      return paths;
    }
    std::optional<std::vector<PresentDevice>> PresentDevices() override {
      Answer answer(caller_.Call(Request(Op::PresentDevices)));
      return ReadDevices(answer.reader);
    }
    std::optional<std::vector<PresentDevice>> PresentDevicesWithInterface(const Guid& interfaceClass) override {
      Writer request = Request(Op::PresentDevicesWithInterface);
      WriteGuid(request, interfaceClass);
      Answer answer(caller_.Call(request));
      return ReadDevices(answer.reader);
    }
    bool ChangeState(const std::string& instanceId, DeviceStateChange change) override {
      return Answer(caller_.Call(Request(Op::ChangeState).Text(instanceId).U32(static_cast<uint32_t>(change))))
                 .reader.U8() != 0;
    }
    uint32_t QueryAndRemoveSubtree(const std::string& instanceId, uint32_t* vetoType, std::string* vetoName) override {
      Answer answer(caller_.Call(Request(Op::QueryAndRemoveSubtree).Text(instanceId)));
      const uint32_t result = answer.reader.U32();
      const uint32_t veto = answer.reader.U32();
      const std::string name = answer.reader.Text();
      // A malformed answer gives kCrNoSuchDevnode and leaves both veto outputs untouched.
      if (answer.reader.Failed()) return kCrNoSuchDevnode;
      if (vetoType) *vetoType = veto;
      if (vetoName) *vetoName = name;
      return result;
    }
    Handle RegisterInterfaceNotification(Handle window, const Guid& interfaceClass) override {
      Writer request = Request(Op::RegisterInterfaceNotification);
      request.I64(window);
      WriteGuid(request, interfaceClass);
      return Answer(caller_.Call(request)).reader.I64();
    }
    bool UnregisterNotification(Handle registration) override {
      return Answer(caller_.Call(Request(Op::UnregisterNotification).I64(registration))).reader.U8() != 0;
    }

   private:
    RemoteCaller& caller_;
  };

  class Sync final : public SyncPort {
   public:
    explicit Sync(RemoteCaller& caller) : caller_(caller) {}
    NamedMutex CreateNamedMutex(const std::string& name, bool initiallyOwned) override {
      Answer answer(caller_.Call(Request(Op::CreateNamedMutex).Text(name).U8(initiallyOwned ? 1 : 0)));
      NamedMutex result;
      result.handle = answer.reader.I64();
      result.alreadyExisted = answer.reader.U8() != 0;
      // A truncated answer yields a default NamedMutex rather than half-read fields.
      if (answer.reader.Failed()) result = NamedMutex{};
      return result;
    }
    uint32_t WaitForMutex(Handle mutex, uint32_t timeout) override {
      Answer answer(caller_.Call(Request(Op::WaitForMutex).I64(mutex).U32(timeout)));
      const uint32_t result = answer.reader.U32();
      // A truncated answer reads as kWaitFailed.
      return answer.reader.Failed() ? kWaitFailed : result;
    }
    bool ReleaseMutex(Handle mutex) override {
      return Answer(caller_.Call(Request(Op::ReleaseMutex).I64(mutex))).reader.U8() != 0;
    }
    bool CloseMutex(Handle mutex) override {
      return Answer(caller_.Call(Request(Op::CloseMutex).I64(mutex))).reader.U8() != 0;
    }

   private:
    RemoteCaller& caller_;
  };

  // Modules are the client's own: WNASPI32 and WtsApi32 built in (as on the
  // server's machine, by its Windows version), the rest as provided here.
  class Modules final : public ModulePort {
   public:
    // machine_ runs on its own clock and serves only as a module table. The ASPI module is
    // registered with the two forwarding functions under their export names.
    Modules(RemoteCaller& caller, System& system) : caller_(caller), system_(system), clock_(), machine_(clock_) {
      BuiltInModule aspiModule;
      aspiModule.byName[aspi::kGetSupportInfoName] = reinterpret_cast<ProcAddress>(&RemoteGetAspiSupportInfo);
      aspiModule.byName[aspi::kSendCommandName] = reinterpret_cast<ProcAddress>(&RemoteSendAspiCommand);
      machine_.ProvideModule(aspi::kModuleName, aspiModule);
    }
    Handle LoadModule(const std::string& nameOrPath) override {
      // When there is no separator, npos+1 wraps to 0 and the whole string is kept. For example,
      // "C:\\WIN\\wnaspi32.dll" gives "WNASPI32.DLL".
      std::string base = nameOrPath.substr(nameOrPath.find_last_of("\\/") + 1);
      for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const bool aspiModule = base == "WNASPI32.DLL" || base == "WNASPI32";
      if (aspiModule) {
        const WindowsVersion version = system_.Version();
        // WNASPI32 loads only when the server reports version 4.10 or 4.90; otherwise the load
        // fails with kModNotFound.
        if (!(version.major == 4 && (version.minor == 10 || version.minor == 90))) {
          SetLastErrorOfThread(error::kModNotFound);
          return kNullHandle;
        }
      }
      const Handle module = machine_.LoadModule(nameOrPath);
      // The most recent successful loader becomes the ASPI target for every client of the
      // forwarding functions.
      if (module != kNullHandle && aspiModule) aspiServer.store(&caller_);
      return module;
    }
    ProcAddress BindByName(Handle module, const std::string& name) override {
      return machine_.BindByName(module, name);
    }
    ProcAddress BindByOrdinal(Handle module, uint16_t ordinal) override {
      return machine_.BindByOrdinal(module, ordinal);
    }
    bool UnloadModule(Handle module) override { return machine_.UnloadModule(module); }
    std::optional<ResourceBytes> FindModuleResource(const void* addressInModule, const std::string& type,
                                                    uint16_t id) override {
      // Resources come from the local process's embedded data, not from the server.
      return FindEmbeddedResource(addressInModule, type, id);
    }
    Machine& Table() { return machine_; }

   private:
    RemoteCaller& caller_;
    System& system_;
    SimClock clock_;
    Machine machine_;  // only its module table is used
  };

  class Shell final : public ShellPort {
   public:
    explicit Shell(System& system) : system_(system) {}
    // Nothing is opened: the request is only logged on the server, and success is reported.
    bool OpenFolder(const std::string& path) override {
      system_.DebugOutput("[virtual PC] file browser opens " + path);
      return true;
    }
    bool StartProgram(const std::string& path, const std::string&) override {
      // Arguments are ignored; only the path is logged.
      system_.DebugOutput("[virtual PC] program start requested: " + path);
      return true;
    }

   private:
    System& system_;
  };

  // system is declared before modules and shell, which keep a reference to it, so it is
  // constructed first.
  explicit Ports(RemoteCaller& caller)
      : system(caller),
        registry(caller),
        storage(caller),
        devices(caller),
        sync(caller),
        modules(caller, system),
        shell(system) {}

  System system;
  Registry registry;
  Storage storage;
  Devices devices;
  Sync sync;
  Modules modules;
  Shell shell;
};

RemoteVirtualPc::RemoteVirtualPc(std::string home)
    : home_(std::move(home)), caller_(home_), ports_(std::make_unique<Ports>(caller_)) {
  // The Platform holds references to the ports, all of them owned by ports_.
  platform_.reset(new Platform{ports_->registry, ports_->system, ports_->storage, ports_->devices, ports_->modules,
                               ports_->sync, ports_->shell});
}

// Clears aspiServer only if it still points to this caller, so a later instance that loaded
// WNASPI32 keeps its target.
RemoteVirtualPc::~RemoteVirtualPc() {
  RemoteCaller* self = &caller_;
  aspiServer.compare_exchange_strong(self, nullptr);
}

// Probing opens the calling thread's connection; if none can be made, the instance is discarded
// and an explanation is given.
std::unique_ptr<RemoteVirtualPc> RemoteVirtualPc::Connect(const std::string& home, std::string* error) {
  std::unique_ptr<RemoteVirtualPc> pc(new RemoteVirtualPc(home));
  if (!pc->caller_.Reachable()) {
    if (error) *error = "no virtual PC server listens in " + home;
    return nullptr;
  }
  return pc;
}

bool RemoteVirtualPc::Plug(int port, const std::string& deviceFolder, std::string* error) {
  // The answer is a success byte and a reason text. A truncated answer reports that the server did
  // not answer.
  Answer answer(caller_.Call(Request(Op::PlugDevice).U32(static_cast<uint32_t>(port)).Text(deviceFolder)));
  const bool ok = answer.reader.U8() != 0;
  const std::string why = answer.reader.Text();
  if (error) *error = answer.reader.Failed() ? "the server did not answer" : why;
  return ok && !answer.reader.Failed();
}

// The result is ignored, and the thread's last error is left unchanged.
void RemoteVirtualPc::Unplug(int port) { caller_.Call(Request(Op::UnplugDevice).U32(static_cast<uint32_t>(port))); }

bool RemoteVirtualPc::Settle() { return Answer(caller_.Call(Request(Op::Settle))).reader.U8() != 0; }

void RemoteVirtualPc::SetRelease(WindowsRelease release) {
  caller_.Call(Request(Op::SetRelease).U32(static_cast<uint32_t>(release)));
}

void RemoteVirtualPc::SetUser(UserKind user) { caller_.Call(Request(Op::SetUser).U32(static_cast<uint32_t>(user))); }

void RemoteVirtualPc::RunClockAt(double factor) {
  // The factor is sent in thousandths; for example, 2.5 becomes 2500.
  caller_.Call(Request(Op::RunClockAt).U64(static_cast<uint64_t>(factor * 1000.0)));
}

WindowsRelease RemoteVirtualPc::Release() {
  // The release is the first U32 of the machine description.
  Answer answer(caller_.Call(Request(Op::DescribeMachine)));
  return static_cast<WindowsRelease>(answer.reader.U32());
}

UserKind RemoteVirtualPc::User() {
  Answer answer(caller_.Call(Request(Op::DescribeMachine)));
  // The release field is skipped to reach the user kind, which is the second U32.
  answer.reader.U32();
  return static_cast<UserKind>(answer.reader.U32());
}

Handle RemoteVirtualPc::CreateWindow() { return Answer(caller_.Call(Request(Op::CreateWindow))).reader.I64(); }

std::vector<DeviceChangeEvent> RemoteVirtualPc::TakeDeviceChanges(Handle window) {
  // The answer is a count, then an event code and header bytes for each event. Any truncation
  // returns an empty list.
  Answer answer(caller_.Call(Request(Op::TakeDeviceChanges).I64(window)));
  std::vector<DeviceChangeEvent> events(answer.reader.U32());
  for (auto& event : events) {
    event.event = answer.reader.U32();
    event.header = answer.reader.Bytes();
  }
  if (answer.reader.Failed()) return {};
  return events;
}

void RemoteVirtualPc::DestroyWindow(Handle window) { caller_.Call(Request(Op::DestroyWindow).I64(window)); }

}  // namespace kvr::platform::sim::remote

/*
 * Answers requests from other processes against one VirtualPc. Start opens a listener in the
 * machine's home folder, and an acceptor thread hands each accepted connection to its own detached
 * Serve thread, which loops receive, Answer, send until either side fails. Answer reads an op byte
 * and that op's arguments, calls the platform or the machine, and replies with the thread's last
 * error as a U32 followed by the op's body. Each Serve thread records the handles, mutexes and
 * windows its client opened and releases them when the connection ends. Stop closes the listener,
 * joins the acceptor, shuts every live connection down and waits on allGone_ until each Serve
 * thread has removed itself.
 */
#include "server.h"

#include <cstring>

#include "platform/ports/aspi.h"
#include "platform/ports/scsi_pass_through.h"
#include "wire.h"

namespace kvr::platform::sim::remote {
namespace {

// The field order is the wire format, so whatever reads a time back must take the eight U16 values
// in this same order.
void WriteTime(Writer& out, const SystemTime& t) {
  out.U16(t.year).U16(t.month).U16(t.dayOfWeek).U16(t.day).U16(t.hour).U16(t.minute).U16(t.second).U16(t.milliseconds);
}

// A leading flag byte tells no list (0, nothing follows) from a list that may be empty (1, then a
// count that can be 0).
void WriteDevices(Writer& out, const std::optional<std::vector<PresentDevice>>& devices) {
  out.U8(devices ? 1 : 0);
  if (!devices) return;
  out.U32(static_cast<uint32_t>(devices->size()));
  for (const auto& device : *devices) out.Text(device.instanceId).Text(device.hardwareId);
}

// Reads data1, data2 and data3, then each byte of data4 in order, so a request must carry a GUID
// in exactly this layout.
Guid ReadGuid(Reader& in) {
  Guid guid;
  guid.data1 = in.U32();
  guid.data2 = in.U16();
  guid.data3 = in.U16();
  for (auto& byte : guid.data4) byte = in.U8();
  return guid;
}

}  // namespace

VirtualPcServer::VirtualPcServer(VirtualPc& pc, DeviceOpener opener) : pc_(pc), opener_(std::move(opener)) {}

VirtualPcServer::~VirtualPcServer() { Stop(); }

// Returns false with listener_ left empty when Listen fails. The acceptor loop has no exit other
// than Accept returning nothing; Stop closes the listener before joining this thread.
bool VirtualPcServer::Start(std::string* error) {
  listener_ = Listen(pc_.Home(), error);
  if (!listener_) return false;
  acceptor_ = std::thread([this] {
    while (auto connection = listener_->Accept()) {
      // Ownership leaves the unique_ptr here: the Serve thread deletes the connection. It is
      // registered under mutex_ before its thread starts, so Stop can reach it.
      Connection* raw = connection.release();
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.insert(raw);
      // Detached, so Stop cannot join these threads and waits on allGone_ for connections_ to
      // empty instead.
      std::thread([this, raw] { Serve(raw); }).detach();
    }
  });
  return true;
}

void VirtualPcServer::Stop() {
  // A server that was never started, or was already stopped, has no listener, so the destructor's
  // Stop after an explicit Stop does nothing.
  if (!listener_) return;
  listener_->Close();
  if (acceptor_.joinable()) acceptor_.join();
  std::unique_lock<std::mutex> lock(mutex_);
  for (Connection* connection : connections_) connection->Shutdown();
  // The wait releases mutex_, which each Serve thread needs to erase itself, and returns only once
  // connections_ is empty.
  allGone_.wait(lock, [this] { return connections_.empty(); });
  listener_.reset();
}

// The three sets belong to this connection alone, so one client's leftovers are released without
// touching what other clients hold on the shared machine.
void VirtualPcServer::Serve(Connection* connection) {
  std::set<Handle> handles, mutexes, windows;
  std::vector<uint8_t> request;
  while (connection->Receive(request)) {
    // A failed send ends the connection just as a failed receive does.
    if (!connection->Send(Answer(request, handles, mutexes, windows))) break;
  }
  // Leftovers are released in the order handles, mutexes, windows.
  Machine& machine = pc_.Hardware();
  for (Handle handle : handles) machine.CloseHandle(handle);
  for (Handle mutex : mutexes) machine.CloseMutex(mutex);
  for (Handle window : windows) machine.DestroyWindow(window);
  delete connection;
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.erase(connection);
  allGone_.notify_all();
}

// The last error is reset to success first, so an op that sets none reports success. An unknown op
// gives an empty body with kInvalidFunction. Ops that open or close handles, mutexes or windows
// also update the caller's sets.
std::vector<uint8_t> VirtualPcServer::Answer(const std::vector<uint8_t>& request, std::set<Handle>& handles,
                                             std::set<Handle>& mutexes, std::set<Handle>& windows) {
  Reader in(request);
  Writer body;
  Platform& platform = pc_.AsPlatform();
  Machine& machine = pc_.Hardware();
  SetLastErrorOfThread(error::kSuccess);
  const Op op = static_cast<Op>(in.U8());
  switch (op) {
    case Op::Version: {
      const auto v = platform.system.Version();
      body.U32(v.major).U32(v.minor).U32(v.build).U32(v.platformId).Text(v.servicePack);
      break;
    }
    case Op::TickCount:
      body.U32(platform.system.TickCount());
      break;
    case Op::Sleep:
      platform.system.Sleep(in.U32());
      break;
    case Op::LocalTime:
      WriteTime(body, platform.system.LocalTime());
      break;
    case Op::UtcTime:
      WriteTime(body, platform.system.UtcTime());
      break;
    case Op::SystemDirectory:
      body.Text(platform.system.SystemDirectory());
      break;
    case Op::DefaultLanguageId:
      body.U16(platform.system.DefaultLanguageId());
      break;
    case Op::AnsiCodePage:
      body.U32(platform.system.AnsiCodePage());
      break;
    case Op::DebugOutput:
      platform.system.DebugOutput(in.Text());
      break;
    case Op::DesktopFolder:
      body.Text(platform.system.DesktopFolder());
      break;
    case Op::RegistryReadBinary: {
      const auto root = static_cast<RegistryRoot>(in.U8());
      const std::string key = in.Text(), name = in.Text();
      const auto value = platform.registry.ReadBinary(root, key, name);
      // Both outcomes have the same layout: a found value sends 1 and its bytes, a missing one
      // sends 0 and an empty byte list.
      body.U8(value ? 1 : 0).Bytes(value ? *value : std::vector<uint8_t>());
      break;
    }
    case Op::RegistryWriteBinary: {
      const auto root = static_cast<RegistryRoot>(in.U8());
      const std::string key = in.Text(), name = in.Text();
      body.U8(platform.registry.WriteBinary(root, key, name, in.Bytes()) ? 1 : 0);
      break;
    }
    case Op::RegistryReadDword: {
      const auto root = static_cast<RegistryRoot>(in.U8());
      const std::string key = in.Text(), name = in.Text();
      const auto value = platform.registry.ReadDword(root, key, name);
      // A missing value is sent as flag 0 followed by a value of 0, so the reader must trust the
      // flag, not the number.
      body.U8(value ? 1 : 0).U32(value ? *value : 0);
      break;
    }
    case Op::RegistryWriteDword: {
      const auto root = static_cast<RegistryRoot>(in.U8());
      const std::string key = in.Text(), name = in.Text();
      body.U8(platform.registry.WriteDword(root, key, name, in.U32()) ? 1 : 0);
      break;
    }
    case Op::LogicalDrives:
      body.U32(machine.LogicalDrives());
      break;
    case Op::GetDriveType:
      body.U32(static_cast<uint32_t>(machine.GetDriveType(in.Text())));
      break;
    case Op::GetVolumeInformation: {
      const auto info = machine.GetVolumeInformation(in.Text());
      body.U8(info ? 1 : 0);
      // Unlike the disk-space answer below, these fields follow only when the flag is 1.
      if (info) body.Text(info->label).U32(info->serial).Text(info->fileSystem);
      break;
    }
    case Op::GetDiskFreeSpace: {
      const auto space = machine.GetDiskFreeSpace(in.Text());
      body.U8(space ? 1 : 0).U64(space ? space->totalBytes : 0).U64(space ? space->freeBytes : 0);
      break;
    }
    case Op::OpenDevice: {
      const std::string path = in.Text();
      const uint32_t desired = in.U32(), share = in.U32();
      const Handle handle = machine.OpenDevice(path, desired, share);
      // Only valid handles are tracked, so Serve never tries to close kInvalidHandle.
      if (handle != kInvalidHandle) handles.insert(handle);
      body.I64(handle);
      break;
    }
    case Op::DeviceIoControl: {
      // The direct pass-through names the caller's buffer by address; here
      // it is a buffer of the server's own, filled and returned by copy.
      const Handle handle = in.I64();
      const uint32_t code = in.U32();
      std::vector<uint8_t> input = in.Bytes();
      const uint32_t outSize = in.U32();
      std::vector<uint8_t> directData = in.Bytes();
      const uint32_t directLength = in.U32();
      // The output buffer has the size the client asked for; `returned` tells how much of it the
      // machine filled.
      std::vector<uint8_t> output(outSize);
      // The block is patched only when it holds a whole pass-through struct. directData is then
      // sized to the declared length, zero-padding a short copy (10 bytes sent with length 512
      // become 512, the last 502 zero). The block's buffer pointer is replaced by the server's
      // copy, or null when the length is 0.
      if (code == scsi::kIoctlScsiPassThroughDirect && input.size() >= scsi::kStructSize) {
        directData.resize(directLength);
        scsi::PutPointer(input.data(), scsi::kDataBuffer, directLength ? directData.data() : nullptr);
      }
      uint32_t returned = 0;
      const bool ok = machine.DeviceIoControl(handle, code, input.data(), static_cast<uint32_t>(input.size()),
                                              output.data(), outSize, &returned);
      // Both the output and the direct buffer go back, so data the device wrote into the buffer
      // reaches the client.
      body.U8(ok ? 1 : 0).U32(returned).Bytes(output).Bytes(directData);
      break;
    }
    case Op::CloseHandle: {
      const Handle handle = in.I64();
      // Dropped from the set before the close, whether or not the close succeeds.
      handles.erase(handle);
      body.U8(machine.CloseHandle(handle) ? 1 : 0);
      break;
    }
    case Op::InterfacePaths: {
      const auto paths = machine.InterfacePaths(ReadGuid(in));
      body.U8(paths ? 1 : 0);
      if (paths) {
        body.U32(static_cast<uint32_t>(paths->size()));
        for (const auto& path : *paths) body.Text(path);
      }
      break;
    }
    case Op::PresentDevices:
      // A null class asks for every present device; the next op passes a GUID to filter.
      WriteDevices(body, machine.PresentDevices(nullptr));
      break;
    case Op::PresentDevicesWithInterface: {
      const Guid cls = ReadGuid(in);
      WriteDevices(body, machine.PresentDevices(&cls));
      break;
    }
    case Op::ChangeState: {
      const std::string instance = in.Text();
      body.U8(machine.ChangeState(instance, static_cast<DeviceStateChange>(in.U32())) ? 1 : 0);
      break;
    }
    case Op::QueryAndRemoveSubtree: {
      uint32_t veto = 0;
      std::string vetoName;
      const uint32_t result = machine.QueryAndRemoveSubtree(in.Text(), &veto, &vetoName);
      body.U32(result).U32(veto).Text(vetoName);
      break;
    }
    case Op::RegisterInterfaceNotification: {
      const Handle window = in.I64();
      body.I64(machine.RegisterInterfaceNotification(window, ReadGuid(in)));
      break;
    }
    case Op::UnregisterNotification:
      body.U8(machine.UnregisterNotification(in.I64()) ? 1 : 0);
      break;
    case Op::CreateWindow: {
      const Handle window = machine.CreateWindow();
      // Every window is tracked, so one the client never destroys is destroyed when the connection
      // ends.
      windows.insert(window);
      body.I64(window);
      break;
    }
    case Op::TakeDeviceChanges: {
      const auto events = machine.TakeDeviceChanges(in.I64());
      body.U32(static_cast<uint32_t>(events.size()));
      for (const auto& event : events) body.U32(event.event).Bytes(event.header);
      break;
    }
    case Op::DestroyWindow: {
      const Handle window = in.I64();
      windows.erase(window);
      machine.DestroyWindow(window);
      break;
    }
    case Op::CreateNamedMutex: {
      const std::string name = in.Text();
      bool existed = false;
      // The initial-owner byte follows the name in the request. Every returned handle is tracked,
      // even when the name already existed, so each client's own handle is closed when it leaves.
      const Handle mutex = machine.CreateNamedMutex(name, in.U8() != 0, &existed);
      mutexes.insert(mutex);
      body.I64(mutex).U8(existed ? 1 : 0);
      break;
    }
    case Op::WaitForMutex: {
      const Handle mutex = in.I64();
      // A long wait blocks only this connection's thread, since each client has its own.
      body.U32(machine.WaitForMutex(mutex, in.U32()));
      break;
    }
    case Op::ReleaseMutex:
      body.U8(machine.ReleaseMutex(in.I64()) ? 1 : 0);
      break;
    case Op::CloseMutex: {
      const Handle mutex = in.I64();
      mutexes.erase(mutex);
      body.U8(machine.CloseMutex(mutex) ? 1 : 0);
      break;
    }
    case Op::AspiSupportInfo:
      body.U32(machine.AspiSupportInfo());
      break;
    case Op::AspiSendCommand: {
      // As with the direct pass-through, the data buffer travels by copy.
      std::vector<uint8_t> block = in.Bytes();
      std::vector<uint8_t> data = in.Bytes();
      // Resizing to the execute-block size keeps the pointer write below inside the block however
      // short the client's copy was; the pointer slot then names the server's data copy, or null
      // when no data was sent.
      block.resize(aspi::kExecuteBlockSize);
      uint8_t* pointer = data.empty() ? nullptr : data.data();
      std::memcpy(block.data() + aspi::kBufferPointer, &pointer, sizeof pointer);
      const uint32_t status = machine.AspiSendCommand(block.data());
      // Block and data both go back, so status fields and any data read reach the client.
      body.U32(status).Bytes(block).Bytes(data);
      break;
    }
    case Op::PlugDevice: {
      const int port = static_cast<int>(in.U32());
      const std::string folder = in.Text();
      std::string error;
      // Three failures: no opener, the opener fails and fills `error` itself, or the port refuses
      // the device. On success `error` stays empty and an empty text is sent.
      auto device = opener_ ? opener_(folder, &error) : nullptr;
      if (!opener_) error = "this server cannot open device folders";
      const bool ok = device && pc_.Plug(port, device);
      if (device && !ok) error = "port " + std::to_string(port) + " is taken or does not exist";
      body.U8(ok ? 1 : 0).Text(error);
      break;
    }
    case Op::UnplugDevice:
      pc_.Unplug(static_cast<int>(in.U32()));
      break;
    case Op::Settle:
      body.U8(pc_.Settle() ? 1 : 0);
      break;
    case Op::SetRelease:
      pc_.SetRelease(static_cast<WindowsRelease>(in.U32()));
      break;
    case Op::SetUser:
      pc_.SetUser(static_cast<UserKind>(in.U32()));
      break;
    case Op::RunClockAt: {
      const uint64_t milli = in.U64();
      // The factor travels as thousandths in a U64, so 2500 becomes 2.5.
      pc_.Clock().RunAt(static_cast<double>(milli) / 1000.0);
      break;
    }
    case Op::DescribeMachine:
      body.U32(static_cast<uint32_t>(machine.Release())).U32(static_cast<uint32_t>(machine.User()));
      break;
    default:
      SetLastErrorOfThread(error::kInvalidFunction);
      break;
  }
  // The error is read after the op ran, so the client gets whatever that op left on this thread.
  Writer answer;
  answer.U32(LastErrorOfThread());
  const auto& bytes = body.Data();
  std::vector<uint8_t> message = answer.Data();
  message.insert(message.end(), bytes.begin(), bytes.end());
  return message;
}

}  // namespace kvr::platform::sim::remote

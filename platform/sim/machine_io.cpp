// I/O controls on the virtual PC's handles and the ASPI layer: the requests
// that reach an emulated device.
#include <algorithm>
#include <cstring>

#include "machine.h"
#include "platform/ports/aspi.h"
#include "platform/ports/scsi_pass_through.h"
#include "platform/ports/usb_hub_requests.h"

namespace kvr::platform::sim {
namespace {

// Zero length gives None whatever the direction byte says; only the exact kDataOut value gives
// Out, and any other byte is treated as In. For example, kDataOut with 512 bytes gives Out, while
// the same byte with length 0 gives None.
emulator::DataDirection DirectionOf(uint8_t dataIn, uint32_t length) {
  if (length == 0) return emulator::DataDirection::None;
  return dataIn == scsi::kDataOut ? emulator::DataDirection::Out : emulator::DataDirection::In;
}

}  // namespace

// Looks the handle up under mutex_ and dispatches on its kind. Volume handles also accept the
// dismount code. Volume and unit-interface handles accept the two SCSI pass-through codes. Hub
// handles go to HubRequestLocked. Every other combination, and every `break` below, ends with
// kInvalidFunction. The lock is handed to the helpers so they can drop it while a device works.
bool Machine::DeviceIoControl(Handle device, uint32_t controlCode, const void* in, uint32_t inSize, void* out,
                              uint32_t outSize, uint32_t* bytesReturned) {
  Refresh();
  std::unique_lock<std::mutex> lock(mutex_);
  // Zeroed before any check, so every failure here or in the helpers reports zero bytes.
  if (bytesReturned) *bytesReturned = 0;
  const auto found = handles_.find(device);
  if (found == handles_.end()) {
    SetLastErrorOfThread(error::kInvalidHandle);
    return false;
  }
  // A local copy: PassThroughLocked gets this copy rather than a reference into handles_, which
  // other threads may change while mutex_ is released.
  HandleEntry entry = found->second;
  switch (entry.kind) {
    case HandleKind::Volume:
    case HandleKind::UnitInterface: {
      // A dismount needs a live volume on a nonzero port; otherwise it breaks out to
      // kInvalidFunction. A handle opened without write access is refused with kAccessDenied.
      if (entry.kind == HandleKind::Volume && controlCode == kFsctlDismountVolume) {
        Volume* volume = VolumeByKey(entry.key);
        if (!volume || entry.port == 0) break;
        if (!entry.writable) {
          SetLastErrorOfThread(error::kAccessDenied);
          return false;
        }
        // The file system is read again from the medium at its next use.
        volume->remount = true;
        // Counts dismounts per port.
        ++dismounts_[entry.port];
        SetLastErrorOfThread(error::kSuccess);
        return true;
      }
      // Any other code on these handles falls through to kInvalidFunction.
      if (controlCode != scsi::kIoctlScsiPassThrough && controlCode != scsi::kIoctlScsiPassThroughDirect) break;
      if (entry.port == 0) break;  // the system drive is not one of the emulated devices
      // The direct flag decides whether the data buffer is a pointer inside the request or an
      // offset into the in/out buffers.
      return PassThroughLocked(entry, controlCode == scsi::kIoctlScsiPassThroughDirect, in, inSize, out, outSize,
                               bytesReturned, lock);
    }
    case HandleKind::Hub:
      // The hub helper receives the lock for the same reason as the pass-through helper.
      return HubRequestLocked(controlCode, in, inSize, out, outSize, bytesReturned, lock);
    default:
      break;
  }
  SetLastErrorOfThread(error::kInvalidFunction);
  return false;
}

// Validates the request header and snapshots the device and its io mutex. It copies outgoing data
// into a private buffer, then releases mutex_ while the command runs under the slot's io mutex.
// After relocking, it builds the answer: the request copy plus SCSI status, the clamped transfer
// length, sense, and incoming data. bytesReturned ends at the furthest of the structure end, the
// sense end and, for the indirect form, the data end.
bool Machine::PassThroughLocked(HandleEntry& entry, bool direct, const void* in, uint32_t inSize, void* out,
                                uint32_t outSize, uint32_t* bytesReturned, std::unique_lock<std::mutex>& lock) {
  using namespace scsi;
  auto fail = [](uint32_t code) {
    SetLastErrorOfThread(code);
    return false;
  };
  // Both buffers must hold at least the fixed structure, because the answer is written in place
  // over out.
  if (!in || !out || inSize < kStructSize || outSize < kStructSize) return fail(error::kInvalidParameter);
  const auto* request = static_cast<const uint8_t*>(in);
  // The header's own length field must equal kStructSize, and the CDB must be 1 to 16 bytes long.
  if (Get16(request, kLength) != kStructSize || request[kCdbLength] == 0 || request[kCdbLength] > 16)
    return fail(error::kInvalidParameter);
  // A handle outlives its volume only as a dead end.
  if (entry.kind == HandleKind::Volume && !VolumeByKey(entry.key)) return fail(error::kDeviceNotConnected);
  // slots_ is indexed by port number directly; port 0 never gets here, because the caller stops
  // it.
  const Slot& slot = slots_[entry.port];
  if (!slot.attached || !slot.device) return fail(error::kDeviceNotConnected);
  // Taken while mutex_ is held, so the device call below does not read `slot` after the unlock.
  auto device = slot.device;

  const uint32_t length = Get32(request, kDataTransferLength);
  const uint8_t dataIn = request[kDataDirection];
  const uint32_t senseOffset = Get32(request, kSenseInfoOffset);
  const uint8_t senseLength = request[kSenseInfoLength];
  // The sense area must lie past the fixed structure and inside out. For example, with senseLength
  // 32 and outSize 64, any offset above 32 is refused.
  if (senseLength && (senseOffset < kStructSize || senseOffset + senseLength > outSize))
    return fail(error::kInvalidParameter);

  // The answer block starts as a copy of the request (the caller may pass one buffer for both).
  std::vector<uint8_t> block(request, request + inSize);
  // The device reads and writes only this private buffer, never the caller's memory directly.
  std::vector<uint8_t> data(length);
  uint8_t* caller = nullptr;
  size_t dataOffset = 0;
  if (direct) {
    // Direct form: the request carries a pointer to the caller's own buffer.
    caller = static_cast<uint8_t*>(GetPointer(request, kDataBuffer));
    if (length && !caller) return fail(error::kInvalidParameter);
    // The caller's memory is read in advance only for outgoing data.
    if (caller && length && dataIn == kDataOut) std::memcpy(data.data(), caller, length);
  } else {
    // Indirect form: the data sits at an offset inside the input buffer when outgoing, or inside
    // the output buffer otherwise. For example, 512 outgoing bytes at offset 64 need inSize of at
    // least 576.
    dataOffset = GetPointerSized(request, kDataBuffer);
    const uint32_t room = dataIn == kDataOut ? inSize : outSize;
    if (length && (dataOffset < kStructSize || dataOffset + length > room)) return fail(error::kInvalidParameter);
    if (length && dataIn == kDataOut) std::memcpy(data.data(), request + dataOffset, length);
  }

  // Read before the unlock, since `entry` and `slot` must not be touched without mutex_.
  const int lun = entry.lun;
  const auto io = slot.io;
  // Releasing mutex_ lets other Machine calls proceed while the device works. The slot's io mutex
  // still keeps commands to this device one at a time.
  lock.unlock();
  emulator::ScsiOutcome outcome;
  {
    std::lock_guard<std::mutex> ioLock(*io);
    outcome =
        device->ExecuteScsi(lun, request + kCdb, request[kCdbLength], DirectionOf(dataIn, length), data.data(), length);
  }
  lock.lock();
  // A device that left during the command fails the call even though the command ran.
  if (outcome.deviceGone) return fail(error::kDeviceNotConnected);

  // Clamped to the requested length, so a device that reports more cannot overrun. For example,
  // 600 reported against 512 requested gives 512.
  const uint32_t moved = static_cast<uint32_t>(std::min<size_t>(outcome.bytesTransferred, length));
  auto* answer = static_cast<uint8_t*>(out);
  // The answer begins as the saved request, cut to outSize, which is at least kStructSize.
  std::memcpy(answer, block.data(), std::min<size_t>(block.size(), outSize));
  answer[kScsiStatus] = outcome.scsiStatus;
  Put32(answer, kDataTransferLength, moved);
  // Starts at the structure size and grows to cover sense and, in the indirect form, the returned
  // data.
  uint32_t returned = kStructSize;
  uint8_t senseCopied = 0;
  // Sense is copied only for a non-zero status and only if the caller gave room. For example,
  // senseLength 32 with 18 bytes of sense copies 18 and extends returned to senseOffset+18.
  if (outcome.scsiStatus != 0 && senseLength) {
    senseCopied = static_cast<uint8_t>(std::min<size_t>(senseLength, outcome.senseData.size()));
    if (senseCopied) std::memcpy(answer + senseOffset, outcome.senseData.data(), senseCopied);
    returned = std::max(returned, senseOffset + senseCopied);
  }
  // Rewritten to what was actually copied, so a successful command reports 0.
  answer[kSenseInfoLength] = senseCopied;
  // Data goes back for any direction other than kDataOut. Direct transfers land at the caller's
  // pointer and do not count toward bytesReturned.
  if (dataIn != kDataOut && moved) {
    if (direct) {
      std::memcpy(caller, data.data(), moved);
    } else {
      // This fits: for incoming data, the range dataOffset+length was checked against outSize.
      std::memcpy(answer + dataOffset, data.data(), moved);
      returned = std::max<uint32_t>(returned, static_cast<uint32_t>(dataOffset + moved));
    }
  }
  if (bytesReturned) *bytesReturned = returned;
  SetLastErrorOfThread(error::kSuccess);
  return true;
}

// Answers three hub queries: node information, connection information for one port, and a
// GET_DESCRIPTOR sent to the device on a port. Any other code gets kInvalidFunction. Device calls
// run under the slot's io mutex with mutex_ released, as in the pass-through.
bool Machine::HubRequestLocked(uint32_t controlCode, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                               uint32_t* bytesReturned, std::unique_lock<std::mutex>& lock) {
  using namespace usbhub;
  auto fail = [](uint32_t code) {
    SetLastErrorOfThread(code);
    return false;
  };
  auto* answer = static_cast<uint8_t*>(out);
  const auto* request = static_cast<const uint8_t*>(in);
  if (controlCode == kIoctlGetNodeInformation) {
    // Needs only an output buffer. The answer is zeroed, then filled with a hub descriptor header,
    // the port count and a bus-powered flag of 0.
    if (!out || outSize < kNodeInformationSize) return fail(error::kInsufficientBuffer);
    std::memset(answer, 0, kNodeInformationSize);
    answer[kHubDescriptor] = 9;         // bDescriptorLength
    answer[kHubDescriptor + 1] = 0x29;  // hub descriptor type
    answer[kNumberOfPorts] = kHubPorts;
    answer[kHubIsBusPowered] = 0;
    if (bytesReturned) *bytesReturned = kNodeInformationSize;
    SetLastErrorOfThread(error::kSuccess);
    return true;
  }
  if (controlCode == kIoctlGetNodeConnectionInformation) {
    // Needs 4 input bytes for the port index and room for the whole connection structure.
    if (!in || !out || inSize < 4 || outSize < kConnectionInformationSize) return fail(error::kInsufficientBuffer);
    uint32_t port;
    // The port is copied into a local before anything is written to answer, since in and out may
    // be the same buffer.
    std::memcpy(&port, request + kConnectionIndex, 4);
    // Ports are numbered 1 to kHubPorts; 0 is refused.
    if (port < 1 || port > static_cast<uint32_t>(kHubPorts)) return fail(error::kInvalidParameter);
    // Clears everything after the first 4 bytes, then writes the port index back.
    std::memset(answer + 4, 0, kConnectionInformationSize - 4);
    std::memcpy(answer + kConnectionIndex, &port, 4);
    const Slot& slot = slots_[port];
    uint32_t status = kNoDeviceConnected;
    // An empty port still succeeds, with zeroed fields and kNoDeviceConnected.
    if (slot.attached && slot.device) {
      status = kDeviceConnected;
      auto device = slot.device;
      const auto io = slot.io;
      lock.unlock();
      uint8_t descriptor[18] = {};
      // A standard GET_DESCRIPTOR(DEVICE) request: device-to-host, request 6, descriptor type 1 in
      // the high byte of wValue, 18 bytes. Its outcome is not checked, so a failed transfer leaves
      // the descriptor zeroed.
      const emulator::UsbSetupPacket getDevice{0x80, 6, 0x0100, 0, 18};
      {
        std::lock_guard<std::mutex> ioLock(*io);
        device->ControlTransfer(getDevice, descriptor, sizeof descriptor);
      }
      lock.lock();
      std::memcpy(answer + kDeviceDescriptor, descriptor, sizeof descriptor);
      // The configuration value and pipe count are fixed, not read from the device.
      answer[kCurrentConfigurationValue] = 1;
      std::memcpy(answer + kDeviceAddress, &slot.address, 2);
      const uint32_t pipes = 2;
      std::memcpy(answer + kNumberOfOpenPipes, &pipes, 4);
    }
    // Written in both the connected and empty cases.
    std::memcpy(answer + kConnectionStatus, &status, 4);
    if (bytesReturned) *bytesReturned = kConnectionInformationSize;
    SetLastErrorOfThread(error::kSuccess);
    return true;
  }
  if (controlCode == kIoctlGetDescriptorFromNodeConnection) {
    // The header must fit in both buffers, because it is echoed back at the start of out.
    if (!in || !out || inSize < kDescriptorRequestHeaderSize || outSize < kDescriptorRequestHeaderSize)
      return fail(error::kInvalidParameter);
    uint32_t port;
    std::memcpy(&port, request + kConnectionIndex, 4);
    if (port < 1 || port > static_cast<uint32_t>(kHubPorts)) return fail(error::kInvalidParameter);
    const Slot& slot = slots_[port];
    if (!slot.attached || !slot.device) return fail(error::kDeviceNotConnected);
    auto device = slot.device;
    // The hub driver only issues GET_DESCRIPTOR: it takes wValue, wIndex and
    // wLength from the caller's packet and sets the request type itself.
    emulator::UsbSetupPacket setup;
    setup.requestType = 0x80;
    setup.request = 6;
    // wValue, wIndex and wLength are read as little-endian pairs at bytes 2, 4 and 6 of the
    // caller's setup packet.
    setup.value = static_cast<uint16_t>(request[kSetupPacket + 2] | request[kSetupPacket + 3] << 8);
    setup.index = static_cast<uint16_t>(request[kSetupPacket + 4] | request[kSetupPacket + 5] << 8);
    setup.length = static_cast<uint16_t>(request[kSetupPacket + 6] | request[kSetupPacket + 7] << 8);
    // Cannot underflow, since outSize was checked against the header size. For example, wLength
    // 255 with room for 18 bytes gives an 18-byte buffer, while wLength in the packet stays 255.
    const size_t room = outSize - kDescriptorRequestHeaderSize;
    std::vector<uint8_t> data(std::min<size_t>(setup.length, room));
    // Saved now, because the answer header is the caller's header echoed back after the device
    // call.
    std::vector<uint8_t> header(request, request + kDescriptorRequestHeaderSize);
    const auto io = slot.io;
    lock.unlock();
    emulator::ControlOutcome outcome;
    {
      std::lock_guard<std::mutex> ioLock(*io);
      outcome = device->ControlTransfer(setup, data.data(), data.size());
    }
    lock.lock();
    if (outcome.deviceGone) return fail(error::kDeviceNotConnected);
    // A negative count from the device means the transfer failed.
    if (outcome.bytesTransferred < 0) return fail(error::kGenFailure);
    std::memcpy(answer, header.data(), header.size());
    if (outcome.bytesTransferred > 0)  // a request without a data stage has no buffer to copy from
      std::memcpy(answer + kDescriptorRequestHeaderSize, data.data(), outcome.bytesTransferred);
    // For example, an 18-byte device descriptor gives kDescriptorRequestHeaderSize+18.
    if (bytesReturned) *bytesReturned = static_cast<uint32_t>(kDescriptorRequestHeaderSize + outcome.bytesTransferred);
    SetLastErrorOfThread(error::kSuccess);
    return true;
  }
  return fail(error::kInvalidFunction);
}

// ---------------------------------------------------------------- ASPI

uint32_t Machine::AspiSupportInfo() {
  // The status goes in bits 8 to 15 and the adapter count in the low byte, with one adapter per
  // attached port. For example, two attached ports give (kStatusCompleted<<8)|2.
  Refresh();
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t adapters = 0;
  for (int port = 1; port <= kHubPorts; ++port)
    if (slots_[port].attached) ++adapters;
  if (adapters == 0) return static_cast<uint32_t>(aspi::kStatusNoAdapters) << 8;
  return static_cast<uint32_t>(aspi::kStatusCompleted) << 8 | adapters;
}

// Handles only host-adapter inquiry and SCSI execution. Adapter n is the n-th attached port. For
// example, with ports 2 and 5 attached, adapter 0 is port 2 and adapter 1 is port 5. The status is
// written into the request block and also returned.
uint32_t Machine::AspiSendCommand(void* requestBlock) {
  using namespace aspi;
  Refresh();
  auto* srb = static_cast<uint8_t*>(requestBlock);
  // With no block there is nowhere to write a status, so it is only returned.
  if (!srb) return kStatusInvalidCommand;
  std::unique_lock<std::mutex> lock(mutex_);
  // Host adapter n is the n-th enumerated device in port order.
  std::vector<int> adapters;
  for (int port = 1; port <= kHubPorts; ++port)
    if (slots_[port].attached) adapters.push_back(port);
  auto finish = [&](uint8_t status) {
    srb[kStatus] = status;
    return static_cast<uint32_t>(status);
  };
  const uint8_t adapter = srb[kHostAdapter];
  if (srb[kCmd] == kCommandHostAdapterInquiry) {
    // Adapter 0 is accepted even with nothing attached, so inquiry can report a count of 0.
    // Otherwise the index must be below the count.
    if (adapter >= adapters.size() && !(adapter == 0 && adapters.empty())) return finish(kStatusInvalidHostAdapter);
    srb[kInquiryAdapterCount] = static_cast<uint8_t>(adapters.size());
    // The target id and the 16-byte, space-padded identifier strings are fixed.
    srb[kInquiryTargetId] = 7;
    std::memcpy(srb + kInquiryManagerId, "ASPI for WIN32  ", 16);
    std::memcpy(srb + kInquiryAdapterId, "USB Storage     ", 16);
    return finish(kStatusCompleted);
  }
  if (srb[kCmd] != kCommandExecuteScsi) return finish(kStatusInvalidCommand);
  if (adapter >= adapters.size()) return finish(kStatusInvalidHostAdapter);
  const Slot& slot = slots_[adapters[adapter]];
  const int target = srb[kTarget];
  // The SRB target selects a unit by its presented LUN. The SRB's own LUN field must be 0.
  const bool unitExists =
      std::any_of(slot.units.begin(), slot.units.end(), [&](const Unit& unit) { return unit.presented.lun == target; });
  if (!unitExists || srb[kLun] != 0) return finish(kStatusNoDevice);
  uint32_t length;
  // The length and buffer pointer are copied out with memcpy, since these fields of the block need
  // not be aligned.
  std::memcpy(&length, srb + kBufferLength, 4);
  uint8_t* buffer;
  std::memcpy(&buffer, srb + kBufferPointer, sizeof buffer);
  const uint8_t cdbLength = srb[kCdbLength];
  if (cdbLength == 0 || cdbLength > 16 || (length && !buffer)) return finish(kStatusInvalidCommand);
  // None when there is no length or neither flag is set. Out only when exactly the out flag is
  // set; both flags give In.
  const uint8_t flags = srb[kFlags] & (kFlagDataIn | kFlagDataOut);
  const auto direction = length == 0 || flags == 0 ? emulator::DataDirection::None
                         : flags == kFlagDataOut   ? emulator::DataDirection::Out
                                                   : emulator::DataDirection::In;
  auto device = slot.device;
  const auto io = slot.io;
  // Marks the block pending for the time the command runs with mutex_ released.
  srb[kStatus] = kStatusPending;
  lock.unlock();
  emulator::ScsiOutcome outcome;
  {
    std::lock_guard<std::mutex> ioLock(*io);
    // Unlike the pass-through path, the device works directly on the caller's buffer, with the
    // target id used as the LUN.
    outcome = device->ExecuteScsi(target, srb + kCdb, cdbLength, direction, buffer, length);
  }
  lock.lock();
  srb[kHostAdapterStatus] = outcome.deviceGone ? 0x11 : 0;  // selection time-out when the device left
  srb[kTargetStatus] = outcome.scsiStatus;
  if (outcome.deviceGone) return finish(kStatusError);
  if (outcome.scsiStatus != 0) {
    // Copies the smallest of the block's sense length, 18 and the sense actually returned.
    const size_t room = std::min<size_t>(srb[kSenseLength], 18);
    std::memcpy(srb + kSenseArea, outcome.senseData.data(), std::min(room, outcome.senseData.size()));
    return finish(kStatusError);
  }
  return finish(kStatusCompleted);
}

}  // namespace kvr::platform::sim

#include "device_commands.h"

#include <algorithm>
#include <cstring>

#include "command_trace.h"
#include "platform/platform.h"
#include "platform/ports/aspi.h"
#include "platform/ports/scsi_pass_through.h"

namespace kvr::device {
namespace {

namespace pt = platform::scsi;
namespace aspi = platform::aspi;

// 80 bytes with 32-bit pointers: the structure, then room the driver may use.
constexpr size_t kPassThroughBufferSize = pt::kStructSize + 36;
constexpr int kAspiPolls = 200;

// One static block per carrier: commands run one at a time per process.
uint8_t passThroughBlock[kPassThroughBufferSize];
uint8_t aspiBlock[aspi::kExecuteBlockSize];

void CopyCdb(uint8_t* to, const uint8_t* cdb, uint8_t length) { std::memcpy(to, cdb, std::min<size_t>(length, 16)); }

bool ExecuteNt(DeviceLink& link, uint8_t cdbLength, int dataOut, uint16_t byteCount, const uint8_t* cdb,
               uint8_t* buffer, uint32_t timeoutSeconds) {
  std::memset(passThroughBlock, 0, sizeof passThroughBlock);
  pt::Put16(passThroughBlock, pt::kLength, static_cast<uint16_t>(pt::kStructSize));
  passThroughBlock[pt::kTargetId] = 1;
  passThroughBlock[pt::kCdbLength] = cdbLength;
  passThroughBlock[pt::kDataDirection] = static_cast<uint8_t>(dataOut);
  pt::Put32(passThroughBlock, pt::kDataTransferLength, byteCount);
  pt::Put32(passThroughBlock, pt::kTimeOutValue, timeoutSeconds);
  pt::PutPointer(passThroughBlock, pt::kDataBuffer, buffer);
  pt::Put32(passThroughBlock, pt::kSenseInfoOffset, static_cast<uint32_t>(pt::kStructSize + 4));
  CopyCdb(passThroughBlock + pt::kCdb, cdb, cdbLength);
  uint32_t returned = 0;
  return platform::CurrentPlatform().storage.DeviceIoControl(link.handle, pt::kIoctlScsiPassThroughDirect,
                                                             passThroughBlock, pt::kStructSize, passThroughBlock,
                                                             kPassThroughBufferSize, &returned);
}

bool ExecuteAspi(DeviceLink& link, uint8_t cdbLength, int dataOut, uint16_t byteCount, const uint8_t* cdb,
                 uint8_t* buffer) {
  auto send = Ridgeon().modules.sendAspiCommand;
  if (!send) return false;
  std::memset(aspiBlock, 0, sizeof aspiBlock);
  aspiBlock[aspi::kCmd] = aspi::kCommandExecuteScsi;
  aspiBlock[aspi::kHostAdapter] = link.aspiHostAdapter;
  aspiBlock[aspi::kFlags] = dataOut == 1 ? aspi::kFlagDataOut : aspi::kFlagDataIn;
  aspiBlock[aspi::kTarget] = link.aspiTarget;
  const uint32_t length = byteCount;
  std::memcpy(aspiBlock + aspi::kBufferLength, &length, 4);
  std::memcpy(aspiBlock + aspi::kBufferPointer, &buffer, sizeof buffer);
  aspiBlock[aspi::kSenseLength] = 14;
  aspiBlock[aspi::kCdbLength] = cdbLength;
  CopyCdb(aspiBlock + aspi::kCdb, cdb, cdbLength);
  send(aspiBlock);
  auto& system = platform::CurrentPlatform().system;
  // The nominal time-out is not used here: a bounded number of short polls.
  for (int poll = 0; poll < kAspiPolls && aspiBlock[aspi::kStatus] == aspi::kStatusPending; ++poll) system.Sleep(1);
  return aspiBlock[aspi::kStatus] == aspi::kStatusCompleted;
}

bool Run(DeviceLink& link, const ScsiCommand& command, uint8_t* buffer) {
  const int flag = command.direction == TransferDirection::In ? ReadDirectionFlag(link) : link.aspi;
  return ExecuteScsi(link, static_cast<uint8_t>(command.cdb.size()), flag, command.byteCount, command.cdb.data(),
                     buffer, command.timeoutSeconds);
}

// Requests in order, stopping at the first failure; the last one's data is the answer.
bool RunUserMode(DeviceLink& link, const std::vector<UserModeRequest>& requests, uint8_t* answer) {
  auto send = Ridgeon().modules.userModeCmd;
  if (!send) return false;
  uint8_t scratch[8] = {};
  for (size_t i = 0; i < requests.size(); ++i) {
    const bool last = i + 1 == requests.size();
    uint8_t* out = last && requests[i].Length() > 0 ? answer : scratch;
    if (!send(link.handle, link.hubPort, requests[i].bytes.data(), out)) return false;
  }
  return true;
}

bool ScsiOrUserMode(DeviceLink& link, const ScsiCommand& command, const std::vector<UserModeRequest>& requests,
                    uint8_t* buffer) {
  return link.scsiPath ? Run(link, command, buffer) : RunUserMode(link, requests, buffer);
}

}  // namespace

int ReadDirectionFlag(const DeviceLink& link) { return (link.nt5 || link.nt6) && !link.aspi ? 1 : 0; }

bool ExecuteScsi(DeviceLink& link, uint8_t cdbLength, int dataOut, uint16_t byteCount, const uint8_t* cdb,
                 uint8_t* buffer, uint32_t timeoutSeconds) {
  const bool success = link.aspi ? ExecuteAspi(link, cdbLength, dataOut, byteCount, cdb, buffer)
                                 : ExecuteNt(link, cdbLength, dataOut, byteCount, cdb, buffer, timeoutSeconds);
  RidgeonState& state = Ridgeon();
  if (state.traceOn) {
    TraceCommand record;
    record.byteCount = byteCount;
    record.directionFlag = dataOut == 1;
    record.cdb.assign(cdb, cdb + std::min<size_t>(cdbLength, 16));
    record.success = success;
    if (success && buffer) record.data.assign(buffer, buffer + byteCount);
    if (success && !buffer) record.data.assign(byteCount, 0);
    AppendTraceRecord(state.tracePath, record);
  }
  return success;
}

bool Inquiry(DeviceLink& link, uint8_t* answer) {
  return ScsiOrUserMode(link, scsi::Inquiry(), usermode::Inquiry(), answer);
}

bool GetDeviceStatus(DeviceLink& link, uint8_t* answer) {
  return ScsiOrUserMode(link, scsi::GetDeviceStatus(), usermode::GetDeviceStatus(), answer);
}

bool ReadCapacity(DeviceLink& link, uint8_t* answer) {
  return link.scsiPath && Run(link, scsi::ReadCapacity(), answer);
}

bool ReadSectors(DeviceLink& link, uint32_t lba, uint16_t count, uint8_t* buffer) {
  if (link.scsiPath) {
    const auto command = scsi::ReadSectors(lba, count);
    return command && Run(link, *command, buffer);
  }
  const uint32_t bytes = uint32_t(count) * 512;
  if (bytes > 3072) return false;
  return RunUserMode(link, usermode::ReadSectors(lba, static_cast<uint16_t>(bytes)), buffer);
}

bool WriteSectors(DeviceLink& link, uint32_t lba, uint16_t count, const uint8_t* data, size_t length) {
  if (link.scsiPath) {
    const auto command = scsi::WriteSectors(lba, count);
    return command && Run(link, *command, const_cast<uint8_t*>(data));
  }
  auto send = Ridgeon().modules.userModeCmd;
  if (!send || length > 512 || length < 2) return false;
  const auto requests = usermode::WriteSector(lba, data, length);
  if (requests.size() < 3) return false;
  const platform::Handle hub = link.handle;
  uint8_t scratch[8] = {};
  const size_t words = requests.size() - 2;
  // The remaining words go out only after the first one was taken; their own
  // answers are not checked, the commit decides.
  if (send(hub, link.hubPort, requests[0].bytes.data(), scratch))
    for (size_t i = 1; i < words; ++i) send(hub, link.hubPort, requests[i].bytes.data(), scratch);
  const bool first = send(hub, link.hubPort, requests[words].bytes.data(), scratch) != 0;
  const bool second = send(hub, link.hubPort, requests[words + 1].bytes.data(), scratch) != 0;
  return first && second;
}

bool SetMediaMode(DeviceLink& link, uint8_t mode, uint8_t argument) {
  return ScsiOrUserMode(link, scsi::SetMediaMode(mode, argument), usermode::SetMediaMode(mode), nullptr);
}

bool GetDeviceState(DeviceLink& link, uint8_t* answer) {
  return ScsiOrUserMode(link, scsi::GetDeviceState(), usermode::GetDeviceState(), answer);
}

bool GetLoginState(DeviceLink& link, uint8_t* answer) {
  return ScsiOrUserMode(link, scsi::GetLoginState(), usermode::GetLoginState(), answer);
}

bool SetSensorPower(DeviceLink& link, bool on) {
  return ScsiOrUserMode(link, scsi::SetSensorPower(on), usermode::SetSensorPower(on), nullptr);
}

bool SetControlState(DeviceLink& link, uint8_t state) {
  return ScsiOrUserMode(link, scsi::SetControlState(state), usermode::SetControlState(state), nullptr);
}

bool CaptureFrame(DeviceLink& link, const CaptureRegisters& registers, uint8_t* frame) {
  const CaptureShape shape{link.sensorModel, link.threeBitPixels != 0};
  return ScsiOrUserMode(link, scsi::CaptureFrame(registers, shape), usermode::CaptureFrame(registers, shape), frame);
}

bool ReadFrameBuffer(DeviceLink& link, uint8_t frameBlocks, uint8_t* buffer) {
  return ScsiOrUserMode(link, scsi::ReadFrameBuffer(frameBlocks), usermode::ReadFrameBuffer(frameBlocks), buffer);
}

bool GetConfigDescriptor(DeviceLink& link, uint8_t* answer) {
  return !link.scsiPath && RunUserMode(link, {usermode::GetConfigDescriptor()}, answer);
}

}  // namespace kvr::device

/*
 * Describes each device operation once as a CarriedCommand, with an optional SCSI form and a list
 * of user-mode hub requests, and hands it to Send on the link. The SCSI carriers return false when
 * the SCSI form is absent, and the hub-port carrier returns false when the hub list is empty. So
 * ReadCapacity, which has no hub requests, and GetConfigDescriptor, which has no SCSI form, each
 * work on one kind of carrier only.
 */
#include "device_commands.h"

#include "carrier.h"

namespace kvr::device {
namespace {

// The largest read one hub-port request carries.
constexpr uint32_t kHubReadLimit = 3072;

// Pairs both forms and makes a hub-port carrier stop at the first refused request.
CarriedCommand Both(ScsiCommand scsi, std::vector<UserModeRequest> hub) {
  return CarriedCommand{std::move(scsi), std::move(hub), HubSequence::StopAtFirstFailure};
}

}  // namespace

bool Inquiry(DeviceLink& link, uint8_t* answer) {
  return Send(link, Both(scsi::Inquiry(), usermode::Inquiry()), answer);
}

bool GetDeviceStatus(DeviceLink& link, uint8_t* answer) {
  return Send(link, Both(scsi::GetDeviceStatus(), usermode::GetDeviceStatus()), answer);
}

bool ReadCapacity(DeviceLink& link, uint8_t* answer) {
  return Send(link, CarriedCommand{scsi::ReadCapacity(), {}, HubSequence::StopAtFirstFailure}, answer);
}

bool ReadSectors(DeviceLink& link, uint32_t lba, uint16_t count, uint8_t* buffer) {
  CarriedCommand command;
  command.scsi = scsi::ReadSectors(lba, count);
  // The hub form is added only when the bytes fit one hub-port read. For example, count 6 gives
  // 3072 bytes and gets hub requests, while count 7 gives 3584 and gets none, so that read fails
  // on the hub port.
  const uint32_t bytes = uint32_t(count) * 512;
  if (bytes <= kHubReadLimit) command.hubRequests = usermode::ReadSectors(lba, static_cast<uint16_t>(bytes));
  return Send(link, command, buffer);
}

bool WriteSectors(DeviceLink& link, uint32_t lba, uint16_t count, const uint8_t* data, size_t length) {
  CarriedCommand command;
  command.scsi = scsi::WriteSectors(lba, count);
  // The hub port writes one sector word by word; only its meaningful part travels.
  if (length >= 2 && length <= 512) {
    command.hubRequests = usermode::WriteSector(lba, data, length);
    command.sequence = HubSequence::SectorWrite;
  }
  // Send takes one mutable buffer pointer for every direction, so the write data has its const
  // cast away.
  return Send(link, command, const_cast<uint8_t*>(data));
}

bool SetMediaMode(DeviceLink& link, uint8_t mode, uint8_t argument) {
  return Send(link, Both(scsi::SetMediaMode(mode, argument), usermode::SetMediaMode(mode)), nullptr);
}

bool GetDeviceState(DeviceLink& link, uint8_t* answer) {
  return Send(link, Both(scsi::GetDeviceState(), usermode::GetDeviceState()), answer);
}

bool GetLoginState(DeviceLink& link, uint8_t* answer) {
  return Send(link, Both(scsi::GetLoginState(), usermode::GetLoginState()), answer);
}

bool SetSensorPower(DeviceLink& link, bool on) {
  return Send(link, Both(scsi::SetSensorPower(on), usermode::SetSensorPower(on)), nullptr);
}

bool SetControlState(DeviceLink& link, uint8_t state) {
  return Send(link, Both(scsi::SetControlState(state), usermode::SetControlState(state)), nullptr);
}

bool CaptureFrame(DeviceLink& link, const CaptureRegisters& registers, uint8_t* frame) {
  // Any nonzero threeBitPixels value becomes true in the shape that both forms use.
  const CaptureShape shape{link.sensorModel, link.threeBitPixels != 0};
  return Send(link, Both(scsi::CaptureFrame(registers, shape), usermode::CaptureFrame(registers, shape)), frame);
}

bool ReadFrameBuffer(DeviceLink& link, uint8_t frameBlocks, uint8_t* buffer) {
  return Send(link, Both(scsi::ReadFrameBuffer(frameBlocks), usermode::ReadFrameBuffer(frameBlocks)), buffer);
}

bool GetConfigDescriptor(DeviceLink& link, uint8_t* answer) {
  // Only a hub-port form exists; the hub-port Open relies on it during discovery to read the
  // descriptor.
  return Send(link, CarriedCommand{std::nullopt, {usermode::GetConfigDescriptor()}, HubSequence::StopAtFirstFailure},
              answer);
}

}  // namespace kvr::device

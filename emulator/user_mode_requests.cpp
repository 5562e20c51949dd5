// Control requests on endpoint 0: the standard descriptors, the user-mode
// requests (GET_DESCRIPTOR-shaped, descriptor type 0xCF, sub-code in the
// value's low byte, arguments in the index word), the word-wise sector
// write (type 0xCD) and the mass-storage command tunnelled through eight
// requests (0xF5, 0xF4 x6, 0xF2) whose data and status come back with 0xF8.
// An answer shorter than the request's length is how a wrong request shows.
#include <algorithm>
#include <cstring>

#include "emulator/emulated_device.h"

namespace kvr::emulator {

namespace {

ControlOutcome Stall() { return ControlOutcome{}; }

ControlOutcome Answer(const std::vector<uint8_t>& answer, const UsbSetupPacket& setup, uint8_t* data, size_t dataLength,
                      bool shortData) {
  size_t count = std::min<size_t>({answer.size(), setup.length, dataLength});
  if (shortData) count /= 2;
  if (count > 0) std::memcpy(data, answer.data(), count);
  return ControlOutcome{static_cast<int>(count), false};
}

ControlOutcome NoData() { return ControlOutcome{0, false}; }

}  // namespace

ControlOutcome EmulatedDevice::ControlTransfer(const UsbSetupPacket& setup, uint8_t* data, size_t dataLength) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!pluggedIn_) return ControlOutcome{-1, true};
  FaultAction fault;
  bool shortData = false;
  if (faults_.TakeForControl(setup, &fault)) {
    if (fault == FaultAction::Vanish) {
      Unplug();
      return ControlOutcome{-1, true};
    }
    if (fault == FaultAction::Fail) return Stall();
    shortData = true;
  }
  if (setup.length > 0 && (!data || dataLength == 0)) return Stall();
  // Everything the device answers is a device-to-host GET_DESCRIPTOR.
  if (setup.requestType != 0x80 || setup.request != 0x06) return Stall();
  uint8_t type = static_cast<uint8_t>(setup.value >> 8);
  ControlOutcome outcome;
  switch (type) {
    case 0x01:
    case 0x02:
    case 0x03:
      outcome = StandardDescriptor(setup, data, dataLength);
      break;
    case 0xCF:
    case 0xCD:
      outcome = UserModeRequest(setup, data, dataLength);
      break;
    case 0xF5:
    case 0xF4:
    case 0xF2:
    case 0xF8:
      outcome = TunnelledCommand(setup, data, dataLength);
      break;
    default:
      return Stall();
  }
  if (shortData && outcome.bytesTransferred > 0) outcome.bytesTransferred /= 2;
  return outcome;
}

ControlOutcome EmulatedDevice::StandardDescriptor(const UsbSetupPacket& setup, uint8_t* data, size_t dataLength) {
  uint8_t type = static_cast<uint8_t>(setup.value >> 8), index = static_cast<uint8_t>(setup.value);
  if (type == 0x01 && index == 0) return Answer(DeviceDescriptor(), setup, data, dataLength, false);
  if (type == 0x02 && index == 0) return Answer(ConfigurationDescriptor(), setup, data, dataLength, false);
  if (type != 0x03 || index > 3) return Stall();
  std::vector<uint8_t> descriptor;
  if (index == 0) {
    descriptor = {4, 3, 0x09, 0x04};
  } else {
    std::string text = index == 1 ? "KVR" : index == 2 ? "KVR-RX720" : SerialText();
    descriptor = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
    for (char c : text) {
      descriptor.push_back(static_cast<uint8_t>(c));
      descriptor.push_back(0);
    }
  }
  return Answer(descriptor, setup, data, dataLength, false);
}

ControlOutcome EmulatedDevice::UserModeRequest(const UsbSetupPacket& setup, uint8_t* data, size_t dataLength) {
  uint8_t sub = static_cast<uint8_t>(setup.value);
  uint16_t index = setup.index;
  uint8_t low = static_cast<uint8_t>(index), high = static_cast<uint8_t>(index >> 8);

  if ((setup.value >> 8) == 0xCD) {
    // Word-wise sector write: word `sub` of the sector being assembled.
    if (setup.length != 0) return Stall();
    writeSector_[2u * sub] = low;
    writeSector_[2u * sub + 1] = high;
    return NoData();
  }

  switch (sub) {
    case 0x3A:  // identity (13 bytes) or status (7 bytes)
      if (index != 0) return Stall();
      if (setup.length == 13) return Answer(IdentityAnswer(), setup, data, dataLength, false);
      if (setup.length == 7) return Answer(StatusAnswer(), setup, data, dataLength, false);
      return Stall();
    case 0x20:  // sector read, first half of the address (L3 + L2 * 256)
      if (setup.length != 0) return Stall();
      readHighWord_ = static_cast<uint16_t>((low << 8) | high);
      return NoData();
    case 0x21: {  // sector read, second half (L1 + L0 * 256), then the data
      if (setup.length == 0 || setup.length % kSectorSize != 0) return Stall();
      uint32_t first = (uint32_t{readHighWord_} << 16) | (uint32_t{low} << 8) | high;
      uint32_t count = setup.length / kSectorSize;
      std::vector<uint8_t> sectors(setup.length);
      if (uint64_t{first} + count > settings_.capacitySectors || !medium_.Read(first, count, sectors.data()))
        return Stall();
      return Answer(sectors, setup, data, dataLength, false);
    }
    case 0x30:  // commit, first half of the address
      if (setup.length != 0) return Stall();
      writeHighWord_ = static_cast<uint16_t>((low << 8) | high);
      writeHighLatched_ = true;
      return NoData();
    case 0x31: {  // commit, second half: the assembled sector goes to the medium
      if (setup.length != 0 || !writeHighLatched_) return Stall();
      uint32_t sector = (uint32_t{writeHighWord_} << 16) | (uint32_t{low} << 8) | high;
      writeHighLatched_ = false;
      if (sector >= settings_.capacitySectors || !medium_.Write(sector, 1, writeSector_.data())) return Stall();
      // Words not sent for the next sector are zero.
      writeSector_.fill(0);
      return NoData();
    }
    case 0x10:  // media mode
      if (setup.length != 0 || (index != 0x55 && index != 0xAA)) return Stall();
      if (!SetMediaMode(static_cast<uint8_t>(index))) return Stall();
      return NoData();
    case 0x38:  // device state
      if (index != 0) return Stall();
      return Answer({settings_.deviceState[0], settings_.deviceState[1], 0, 0}, setup, data, dataLength, false);
    case 0x40: {  // login state
      if (index != 0) return Stall();
      uint8_t state = state_.mediaMode == 0xAA ? 0xAA : 0x55;
      return Answer({state, state}, setup, data, dataLength, false);
    }
    case 0x90:  // sensor power
      if (setup.length != 0 || index > 1) return Stall();
      state_.sensorPowered = index == 1;
      if (!state_.sensorPowered) frameBuffer_.clear();
      if (!StateChanged()) return Stall();
      return NoData();
    case 0x5F:  // control state
      if (setup.length != 0 || index < 1 || index > 4) return Stall();
      if (!SetControlState(static_cast<uint8_t>(index))) return Stall();
      return NoData();
    case 0x00:  // capture: op and r1
      if (setup.length != 0) return Stall();
      stagedRegisters_.op = low;
      stagedRegisters_.r1 = high;
      captureStaged_[0] = true;
      return NoData();
    case 0x01:  // capture: x and y
      if (setup.length != 0) return Stall();
      stagedRegisters_.x = low;
      stagedRegisters_.y = high;
      captureStaged_[1] = true;
      return NoData();
    case 0x02: {  // capture: r4 and the frame count; runs the capture
      if (!captureStaged_[0] || !captureStaged_[1]) return Stall();
      captureStaged_[0] = captureStaged_[1] = false;
      stagedRegisters_.r4 = low;
      std::vector<uint8_t> answer;
      if (high > 1) return Stall();
      bool eightBitLayout = settings_.sensorModel == 721 && setup.length == 3072;
      if (high == 1 && (settings_.threeBitPixels || (setup.length != sensor_.RawFrameBytes() && !eightBitLayout)))
        return Stall();
      if (high == 0 && setup.length != 0) return Stall();
      int blocks = high == 1 ? setup.length / 512 : 0;
      if (!ExecuteCapture(stagedRegisters_, blocks, &answer)) return Stall();
      if (high == 0) return NoData();
      return Answer(answer, setup, data, dataLength, false);
    }
    case 0x05: {  // frame-buffer read of whole frames
      if (index != 0) return Stall();
      std::vector<uint8_t> answer;
      if (!TakeFrames(setup.length, &answer)) return Stall();
      return Answer(answer, setup, data, dataLength, false);
    }
    default:
      return Stall();
  }
}

ControlOutcome EmulatedDevice::TunnelledCommand(const UsbSetupPacket& setup, uint8_t* data, size_t dataLength) {
  uint8_t part = static_cast<uint8_t>(setup.value >> 8);
  if (part == 0xF8) {
    if (setup.value != 0xF800 || setup.index != 0) return Stall();
    if (tunnelPhase_ == TunnelPhase::Data) {
      tunnelPhase_ = TunnelPhase::Status;
      return Answer(tunnelData_, setup, data, dataLength, false);
    }
    if (tunnelPhase_ == TunnelPhase::Status) {
      tunnelPhase_ = TunnelPhase::Idle;
      return Answer(tunnelStatus_, setup, data, dataLength, false);
    }
    return Stall();
  }
  // Four wrapper bytes ride in the value's low byte, the index word and the length's low byte.
  if ((setup.length >> 8) != 1) return Stall();
  if (part == 0xF5) {
    tunnelWrapper_.clear();
    tunnelParts_ = 0;
  } else if (tunnelParts_ < 1 || (part == 0xF4 && tunnelParts_ > 6) || (part == 0xF2 && tunnelParts_ != 7)) {
    tunnelParts_ = -1;
    return Stall();
  }
  tunnelWrapper_.push_back(static_cast<uint8_t>(setup.value));
  tunnelWrapper_.push_back(static_cast<uint8_t>(setup.index));
  tunnelWrapper_.push_back(static_cast<uint8_t>(setup.index >> 8));
  tunnelWrapper_.push_back(static_cast<uint8_t>(setup.length));
  ++tunnelParts_;
  std::vector<uint8_t> acknowledge(setup.length, 0);
  if (part != 0xF2) return Answer(acknowledge, setup, data, dataLength, false);

  // The whole command block wrapper has arrived: run it.
  tunnelParts_ = -1;
  const std::vector<uint8_t>& w = tunnelWrapper_;
  if (w[0] != 'U' || w[1] != 'S' || w[2] != 'B' || w[3] != 'C' || w[14] < 1 || w[14] > 16) return Stall();
  uint32_t length = w[8] | (uint32_t{w[9]} << 8) | (uint32_t{w[10]} << 16) | (uint32_t{w[11]} << 24);
  bool in = (w[12] & 0x80) != 0;
  if (length > 65536 || (!in && length > 0)) return Stall();  // no data can be sent this way
  tunnelData_.assign(length, 0);
  ScsiOutcome outcome = ExecuteScsi(w[13] & 0x0F, &w[15], w[14], length ? DataDirection::In : DataDirection::None,
                                    tunnelData_.data(), length);
  if (outcome.deviceGone) return ControlOutcome{-1, true};
  tunnelData_.resize(outcome.bytesTransferred);
  uint32_t residue = length - static_cast<uint32_t>(outcome.bytesTransferred);
  tunnelStatus_ = {'U',
                   'S',
                   'B',
                   'S',
                   w[4],
                   w[5],
                   w[6],
                   w[7],
                   static_cast<uint8_t>(residue),
                   static_cast<uint8_t>(residue >> 8),
                   static_cast<uint8_t>(residue >> 16),
                   static_cast<uint8_t>(residue >> 24),
                   static_cast<uint8_t>(outcome.scsiStatus == 0 ? 0 : 1)};
  tunnelPhase_ = length > 0 ? TunnelPhase::Data : TunnelPhase::Status;
  return Answer(acknowledge, setup, data, dataLength, false);
}

}  // namespace kvr::emulator

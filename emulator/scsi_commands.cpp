// The device's side of every SCSI command: standard commands per logical
// unit, the vendor commands (CF), the bridge's own commands (DF, E0, FF 04).
// Anything unknown, malformed or with a wrong data phase ends in CHECK
// CONDITION, never in a silent success.
#include <algorithm>
#include <cstring>

#include "emulator/emulated_device.h"

namespace kvr::emulator {

namespace {

// Sense keys and additional sense codes we answer with.
constexpr uint8_t kNotReady = 0x02, kMediumError = 0x03, kHardwareError = 0x04, kIllegalRequest = 0x05,
                  kDataProtect = 0x07;
// Additional sense codes used with the keys above. kNotReadyCause goes with kNotReady when the
// sensor is unpowered or the requested frames cannot be supplied.
constexpr uint8_t kInvalidOpcode = 0x20, kLbaOutOfRange = 0x21, kInvalidFieldInCdb = 0x24, kLunNotSupported = 0x25,
                  kWriteProtected = 0x27, kMediumNotPresent = 0x3A, kInternalFailure = 0x44, kNotReadyCause = 0x04;

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// True for an empty range (from == to), so Length(n) on an n-byte CDB accepts it.
bool Zero(const uint8_t* cdb, size_t from, size_t to) {
  return std::all_of(cdb + from, cdb + to, [](uint8_t b) { return b == 0; });
}

}  // namespace

// One command's CDB and data buffer as passed to ExecuteScsi, plus whether a Short fault fired.
// Reads report half their bytes under shortData, and data-out checks refuse it.
struct EmulatedDevice::Call {
  const uint8_t* cdb;
  size_t cdbLength;
  DataDirection direction;
  uint8_t* data;
  size_t dataLength;
  bool shortData = false;

  // The command needs at least `length` CDB bytes; any beyond must be zero.
  bool Length(size_t length) const { return cdbLength >= length && Zero(cdb, length, cdbLength); }
};

namespace {

// Fixed-format sense: response code 0x70 in byte 0, the key in byte 2, an additional length of 10
// (bytes 8 to 17) in byte 7, and ASC and ASCQ in bytes 12 and 13.
std::vector<uint8_t> Sense(uint8_t key, uint8_t asc, uint8_t ascq) {
  std::vector<uint8_t> sense(18, 0);
  sense[0] = 0x70;
  sense[2] = key;
  sense[7] = 10;
  sense[12] = asc;
  sense[13] = ascq;
  return sense;
}

}  // namespace

ScsiOutcome EmulatedDevice::ExecuteScsi(int lun, const uint8_t* cdb, size_t cdbLength, DataDirection direction,
                                        uint8_t* data, size_t dataLength) {
  // The mutex is recursive so that handlers can reach other locked members, such as Unplug and
  // Presentation, while it is held.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ScsiOutcome outcome;
  if (!pluggedIn_) {
    outcome.deviceGone = true;
    return outcome;
  }
  FaultAction fault;
  bool shortData = false;
  // Faults are taken before the CDB is checked, so a matching rule fires and is used up even on a
  // command that would otherwise be refused.
  if (cdb && cdbLength > 0 && faults_.TakeForScsi(cdb, cdbLength, &fault)) {
    if (fault == FaultAction::Vanish) {
      Unplug();
      outcome.deviceGone = true;
      return outcome;
    }
    if (fault == FaultAction::Fail) {
      // Status 2 is CHECK CONDITION. The sense is stored so that a following REQUEST SENSE reports
      // it.
      outcome.scsiStatus = 2;
      outcome.senseData = lastSense_ = Sense(kHardwareError, kInternalFailure, 0);
      return outcome;
    }
    // A Short fault only marks the call; the command still runs, and its handler decides how many
    // bytes to report.
    shortData = true;
  }
  // The CDB must be 6 to 16 bytes long, and any data phase needs a buffer.
  if (!cdb || cdbLength < 6 || cdbLength > 16 || (dataLength > 0 && !data)) {
    outcome.scsiStatus = 2;
    outcome.senseData = lastSense_ = Sense(kIllegalRequest, kInvalidFieldInCdb, 0);
    return outcome;
  }
  Call call{cdb, cdbLength, direction, data, dataLength, shortData};
  outcome = Dispatch(lun, call);
  // Any other successful command drops the stored sense, so REQUEST SENSE describes only a failure
  // of the command just before it.
  if (outcome.scsiStatus == 0 && cdb[0] != 0x03) lastSense_.clear();
  return outcome;
}

ScsiOutcome EmulatedDevice::Dispatch(int lun, Call& call) {
  auto failure = [this](uint8_t key, uint8_t asc) {
    ScsiOutcome outcome;
    outcome.scsiStatus = 2;
    outcome.senseData = lastSense_ = Sense(key, asc, 0);
    return outcome;
  };
  // Only units 0 and 1 exist, so Standard can index the presentation by lun without a bounds
  // check.
  if (lun < 0 || lun > 1) return failure(kIllegalRequest, kLunNotSupported);
  switch (call.cdb[0]) {
    case 0xCF:
      return Vendor(call);
    case 0xDF:
    case 0xE0:
      return Bridge(call);
    case 0xFF:
      return FlashCommand(call);
    default:
      return Standard(lun, call);
  }
}

// ---- data phase helpers -------------------------------------------------

namespace {

// Sets only the byte count; every other field of the outcome keeps its default, which is the good
// status.
ScsiOutcome Good(size_t bytes) {
  ScsiOutcome outcome;
  outcome.bytesTransferred = bytes;
  return outcome;
}

}  // namespace

// Each command below checks its CDB and data phase, then acts; failures go through
// these macros to keep the sense bookkeeping in one place.
#define KVR_REFUSE(key, asc)                            \
  {                                                     \
    ScsiOutcome failed;                                 \
    failed.scsiStatus = 2;                              \
    failed.senseData = lastSense_ = Sense(key, asc, 0); \
    return failed;                                      \
  }
// The do/while makes the macro a single statement, so it can follow a bare if, as in
// RawReadWrite's zero-count write.
#define KVR_CHECK(condition, key, asc)     \
  do {                                     \
    if (!(condition)) KVR_REFUSE(key, asc) \
  } while (0)

namespace {

// Sends `answer` to the host: the host must expect data in and at least as
// many bytes as the device sends (it may expect more: the rest is residue).
bool SendIn(const std::vector<uint8_t>& answer, DataDirection direction, uint8_t* data, size_t dataLength,
            bool shortData, size_t* moved) {
  // An empty answer is refused. For example, MODE SENSE with an allocation length of 0 ends in
  // CHECK CONDITION, not in a zero-byte success.
  if (answer.empty()) return false;
  // A host buffer smaller than the answer is refused, not truncated; a larger buffer leaves the
  // rest as residue.
  if (direction != DataDirection::In || dataLength < answer.size()) return false;
  // A Short fault copies half the answer, rounded down: an 18-byte sense moves 9 bytes.
  size_t count = shortData ? answer.size() / 2 : answer.size();
  std::memcpy(data, answer.data(), count);
  *moved = count;
  return true;
}

}  // namespace

// Returns from the calling handler on both paths, so it must be the last thing a case does.
#define KVR_SEND_IN(answer)                                                                                        \
  do {                                                                                                             \
    size_t moved = 0;                                                                                              \
    KVR_CHECK(SendIn(answer, call.direction, call.data, call.dataLength, call.shortData, &moved), kIllegalRequest, \
              kInvalidFieldInCdb);                                                                                 \
    return Good(moved);                                                                                            \
  } while (0)

#define KVR_NO_DATA() KVR_CHECK(call.dataLength == 0, kIllegalRequest, kInvalidFieldInCdb)
// A write's data phase must be out and exactly the expected size. A Short fault on a write
// therefore ends in CHECK CONDITION.
#define KVR_DATA_OUT(expected)                                                                                         \
  KVR_CHECK(call.direction == DataDirection::Out && call.dataLength == (expected) && !call.shortData, kIllegalRequest, \
            kInvalidFieldInCdb)

// ---- standard commands --------------------------------------------------

ScsiOutcome EmulatedDevice::Standard(int lun, Call& call) {
  const uint8_t* cdb = call.cdb;
  // A snapshot of what is presented. Dispatch has already limited lun to 0 or 1.
  std::vector<PresentedUnit> units = Presentation();
  const PresentedUnit& unit = units[static_cast<size_t>(lun)];
  switch (cdb[0]) {
    case 0x00:  // TEST UNIT READY
      KVR_NO_DATA();
      // A block count of 0 means the unit has no medium.
      KVR_CHECK(unit.blockCount > 0, kNotReady, kMediumNotPresent);
      return Good(0);
    case 0x03: {  // REQUEST SENSE
      // With no stored sense, the answer is an all-zero key, which means no sense.
      std::vector<uint8_t> sense = lastSense_.empty() ? Sense(0, 0, 0) : lastSense_;
      // Truncated to the allocation length in byte 4: a length of 8 returns the first 8 of the 18
      // bytes.
      sense.resize(std::min<size_t>(sense.size(), cdb[4]));
      lastSense_.clear();
      // An allocation length of 0 sends nothing, but the stored sense has still been cleared
      // above.
      if (sense.empty()) return Good(0);
      KVR_SEND_IN(sense);
    }
    case 0x12: {  // INQUIRY; the 44-byte form comes as a 10-byte CDB
      // Bytes 1 to 3 must be zero, and any bytes past 4 must be zero too. This is what lets the
      // 10-byte form through.
      KVR_CHECK(cdb[1] == 0 && cdb[2] == 0 && cdb[3] == 0 && cdb[4] > 0 && Zero(cdb, 5, call.cdbLength),
                kIllegalRequest, kInvalidFieldInCdb);
      std::vector<uint8_t> data = InquiryData(lun, cdb[4]);
      data.resize(std::min<size_t>(data.size(), cdb[4]));
      KVR_SEND_IN(data);
    }
    case 0x1A: {  // MODE SENSE(6): header only, write protection for the CD-ROM
      // Mode data length 3, then a device-specific byte whose 0x80 bit marks the CD-ROM as
      // write-protected.
      std::vector<uint8_t> header{3, 0, static_cast<uint8_t>(unit.kind == UnitKind::CdRom ? 0x80 : 0x00), 0};
      header.resize(std::min<size_t>(header.size(), cdb[4]));
      KVR_SEND_IN(header);
    }
    case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL
      KVR_NO_DATA();
      return Good(0);
    case 0x25: {  // READ CAPACITY(10)
      // Bytes 1 to 9 must all be zero, so only the whole-unit form (LBA 0) is accepted.
      KVR_CHECK(call.Length(10) && Zero(cdb, 1, 10), kIllegalRequest, kInvalidFieldInCdb);
      KVR_CHECK(unit.blockCount > 0, kNotReady, kMediumNotPresent);
      std::vector<uint8_t> answer(8);
      // The last block's address, not the count: 1000 blocks answer 999.
      uint32_t last = static_cast<uint32_t>(unit.blockCount - 1);
      answer = {static_cast<uint8_t>(last >> 24),
                static_cast<uint8_t>(last >> 16),
                static_cast<uint8_t>(last >> 8),
                static_cast<uint8_t>(last),
                static_cast<uint8_t>(unit.blockSize >> 24),
                static_cast<uint8_t>(unit.blockSize >> 16),
                static_cast<uint8_t>(unit.blockSize >> 8),
                static_cast<uint8_t>(unit.blockSize)};
      KVR_SEND_IN(answer);
    }
    case 0x28:
      return UnitReadWrite(lun, call, false);
    case 0x2A:
      return UnitReadWrite(lun, call, true);
    default:
      KVR_REFUSE(kIllegalRequest, kInvalidOpcode);
  }
}

ScsiOutcome EmulatedDevice::UnitReadWrite(int lun, Call& call, bool write) {
  const uint8_t* cdb = call.cdb;
  KVR_CHECK(call.Length(10), kIllegalRequest, kInvalidFieldInCdb);
  PresentedUnit unit = Presentation()[static_cast<size_t>(lun)];
  KVR_CHECK(unit.blockCount > 0, kNotReady, kMediumNotPresent);
  KVR_CHECK(!write || unit.kind != UnitKind::CdRom, kDataProtect, kWriteProtected);
  // Widened to 64 bits so that block + count cannot wrap: 0xFFFFFFFF + 1 compares as 2^32 and is
  // refused.
  uint64_t block = BigEndian32(cdb + 2);
  uint64_t count = BigEndian16(cdb + 7);
  // A count of 0 at block == blockCount passes; it moves nothing and returns at the check below.
  KVR_CHECK(block + count <= unit.blockCount, kIllegalRequest, kLbaOutOfRange);
  size_t bytes = static_cast<size_t>(count * unit.blockSize);
  if (write) {
    KVR_DATA_OUT(bytes);
  } else {
    // A read of zero blocks may come with any direction; otherwise the data must flow in.
    KVR_CHECK(call.direction == DataDirection::In || bytes == 0, kIllegalRequest, kInvalidFieldInCdb);
    KVR_CHECK(call.dataLength >= bytes, kIllegalRequest, kInvalidFieldInCdb);
  }
  if (count == 0) return Good(0);

  // Where the unit's block 0 lies on the raw medium.
  uint64_t base = kPublicStart;
  // Unit 0 always starts at kPublicStart. Unit 1 follows the public area in media mode 0xAA, and
  // otherwise starts at kFirstAreaStart.
  if (lun == 1) base = state_.mediaMode == 0xAA ? kPublicStart + PublicSectors() : kFirstAreaStart;
  // Medium sectors per unit block: with 512-byte sectors, a 2048-byte block spans 4 sectors.
  uint32_t perBlock = unit.blockSize / kSectorSize;
  uint64_t first = base + block * perBlock;
  uint32_t sectors = static_cast<uint32_t>(count * perBlock);
  if (write) {
    // Write and read failures on the medium are reported as medium errors, with different ASCs.
    KVR_CHECK(medium_.Write(first, sectors, call.data), kMediumError, 0x0C);
    return Good(bytes);
  }
  KVR_CHECK(medium_.Read(first, sectors, call.data), kMediumError, 0x11);
  // Under a Short fault, the whole range is still read into the buffer, but only half of it is
  // reported as moved.
  return Good(call.shortData ? bytes / 2 : bytes);
}

// ---- vendor commands (CF) -------------------------------------------------

ScsiOutcome EmulatedDevice::RawReadWrite(Call& call, bool write) {
  const uint8_t* cdb = call.cdb;
  // Bytes 6 and 9 must be zero. Sectors are checked against the whole medium's capacity, not
  // against a unit.
  KVR_CHECK(call.Length(10) && cdb[6] == 0 && cdb[9] == 0, kIllegalRequest, kInvalidFieldInCdb);
  uint64_t first = BigEndian32(cdb + 2);
  uint32_t count = BigEndian16(cdb + 7);
  KVR_CHECK(first + count <= settings_.capacitySectors, kIllegalRequest, kLbaOutOfRange);
  size_t bytes = size_t{count} * kSectorSize;
  if (write) {
    // A write of no sectors has no data phase, as a read of none has none.
    if (count > 0) KVR_DATA_OUT(bytes);
    if (count > 0) KVR_CHECK(medium_.Write(first, count, call.data), kMediumError, 0x0C);
    return Good(bytes);
  }
  KVR_CHECK(call.direction == DataDirection::In || bytes == 0, kIllegalRequest, kInvalidFieldInCdb);
  KVR_CHECK(call.dataLength >= bytes, kIllegalRequest, kInvalidFieldInCdb);
  if (count > 0) KVR_CHECK(medium_.Read(first, count, call.data), kMediumError, 0x11);
  return Good(call.shortData ? bytes / 2 : bytes);
}

ScsiOutcome EmulatedDevice::MediaMode(Call& call) {
  const uint8_t* cdb = call.cdb;
  KVR_CHECK(call.Length(6) && (cdb[2] == 0x55 || cdb[2] == 0xAA) && cdb[4] == 0 && cdb[5] == 0, kIllegalRequest,
            kInvalidFieldInCdb);
  KVR_NO_DATA();
  // A refused media change is reported as a hardware error, after the CDB has been accepted.
  KVR_CHECK(SetMediaMode(cdb[2]), kHardwareError, kInternalFailure);
  return Good(0);
}

bool EmulatedDevice::ExecuteCapture(const SensorRegisters& registers, int blocks, std::vector<uint8_t>* answer) {
  answer->clear();
  if (!state_.sensorPowered) return false;
  // The registers are loaded before the op is checked, so even a refused capture leaves the sensor
  // with the new registers.
  sensor_.LoadRegisters(registers);
  // Op 0x06 only loads registers and is valid only without a data phase. Any op other than 0x06 or
  // 0x84 is refused.
  if (registers.op == 0x06) return blocks == 0;  // registers only
  if (registers.op != 0x84) return false;
  if (blocks == 0) {
    // Captured into the frame buffer, to be fetched with a frame-buffer read.
    frameBuffer_.push_back(sensor_.NextRawFrame());
    return true;
  }
  if (settings_.threeBitPixels) return false;  // such frames travel only through the frame buffer
  // The block count must cover exactly one raw frame: a 3072-byte frame needs 6 blocks of 512.
  if (static_cast<size_t>(blocks) * 512 == sensor_.RawFrameBytes()) {
    *answer = sensor_.NextRawFrame();
    return true;
  }
  // For model 721, a 6-block request asks NextRawFrame for its alternate form.
  if (blocks == 6 && settings_.sensorModel == 721) {  // a host that does not know the model yet
    *answer = sensor_.NextRawFrame(true);
    return true;
  }
  if (blocks == 2 && settings_.bridgeKind == 5) {
    *answer = sensor_.NextTestCapture();
    return true;
  }
  return false;
}

bool EmulatedDevice::TakeFrames(size_t bytes, std::vector<uint8_t>* answer) {
  size_t frameBytes = sensor_.RawFrameBytes();
  // The request must be a whole number of frames, greater than zero, with the sensor powered.
  if (bytes == 0 || bytes % frameBytes != 0 || !state_.sensorPowered) return false;
  size_t frames = bytes / frameBytes;
  // Frames come from earlier captures first, then from the running sweep.
  if (frames > frameBuffer_.size() && state_.controlState != 2) return false;
  answer->clear();
  for (size_t i = 0; i < frames; ++i) {
    std::vector<uint8_t> frame;
    if (!frameBuffer_.empty()) {
      frame = std::move(frameBuffer_.front());
      frameBuffer_.pop_front();
    } else {
      // The first sweep frame records the sensor's row and column before its data is kept.
      if (state_.controlState == 2 && sweep_.raw.empty()) {
        sweep_.firstRow = sensor_.NextFrameRow();
        sweep_.firstColumn = sensor_.NextFrameColumn();
      }
      frame = sensor_.NextRawFrame();
      // Sweep frames are also appended to sweep_.raw; frames from the buffer are not.
      if (state_.controlState == 2) sweep_.raw.insert(sweep_.raw.end(), frame.begin(), frame.end());
    }
    answer->insert(answer->end(), frame.begin(), frame.end());
  }
  return true;
}

ScsiOutcome EmulatedDevice::CaptureFrame(Call& call) {
  const uint8_t* cdb = call.cdb;
  KVR_CHECK(call.Length(10) && cdb[3] == 0 && cdb[9] == 0, kIllegalRequest, kInvalidFieldInCdb);
  KVR_CHECK(state_.sensorPowered, kNotReady, kNotReadyCause);
  // Bytes 4 to 8 carry the sensor registers, and byte 2 the number of 512-byte blocks to return.
  SensorRegisters registers{cdb[4], cdb[5], cdb[6], cdb[7], cdb[8]};
  int blocks = cdb[2];
  if (blocks == 0) KVR_NO_DATA();
  std::vector<uint8_t> answer;
  KVR_CHECK(ExecuteCapture(registers, blocks, &answer), kIllegalRequest, kInvalidFieldInCdb);
  if (blocks == 0) return Good(0);
  KVR_SEND_IN(answer);
}

ScsiOutcome EmulatedDevice::ReadFrameBuffer(Call& call) {
  const uint8_t* cdb = call.cdb;
  KVR_CHECK(call.Length(6) && Zero(cdb, 2, 5) && cdb[5] > 0, kIllegalRequest, kInvalidFieldInCdb);
  KVR_CHECK(call.direction == DataDirection::In, kIllegalRequest, kInvalidFieldInCdb);
  KVR_CHECK(state_.sensorPowered, kNotReady, kNotReadyCause);
  // The host may take fewer bytes than the command offers, in whole frames.
  size_t bytes = std::min<size_t>(call.dataLength, size_t{cdb[5]} * 512);
  std::vector<uint8_t> answer;
  // Too few captured frames outside a sweep reports not ready, not an invalid field.
  KVR_CHECK(TakeFrames(bytes, &answer), kNotReady, kNotReadyCause);
  KVR_SEND_IN(answer);
}

ScsiOutcome EmulatedDevice::Vendor(Call& call) {
  const uint8_t* cdb = call.cdb;
  switch (cdb[1]) {
    case 0x31:
      return RawReadWrite(call, false);
    case 0x32:
      return RawReadWrite(call, true);
    case 0x30:
      return MediaMode(call);
    case 0x20:
      return CaptureFrame(call);
    case 0x21:
      return ReadFrameBuffer(call);
    case 0x25: {  // device status: 64 bytes, the 7 meaningful ones first
      KVR_CHECK(call.Length(6) && Zero(cdb, 2, 6), kIllegalRequest, kInvalidFieldInCdb);
      std::vector<uint8_t> answer = StatusAnswer();
      // Padded with zeros to 64 bytes, whatever length StatusAnswer returns.
      answer.resize(64, 0);
      KVR_SEND_IN(answer);
    }
    case 0x38: {  // device state
      KVR_CHECK(call.Length(12) && cdb[2] == 0x04 && Zero(cdb, 3, 12), kIllegalRequest, kInvalidFieldInCdb);
      std::vector<uint8_t> answer{settings_.deviceState[0], settings_.deviceState[1], 0, 0};
      KVR_SEND_IN(answer);
    }
    case 0x41: {  // login state: AA AA while the Security disk is presented
      KVR_CHECK(call.Length(12) && Zero(cdb, 2, 12), kIllegalRequest, kInvalidFieldInCdb);
      // Both answer bytes repeat the state: AA AA in media mode 0xAA, and 55 55 otherwise.
      uint8_t state = state_.mediaMode == 0xAA ? 0xAA : 0x55;
      std::vector<uint8_t> answer{state, state, 0, 0};
      KVR_SEND_IN(answer);
    }
    case 0x90:  // sensor power
      KVR_CHECK(call.Length(12) && cdb[2] == 0 && cdb[3] <= 1 && Zero(cdb, 4, 12), kIllegalRequest, kInvalidFieldInCdb);
      KVR_NO_DATA();
      state_.sensorPowered = cdb[3] == 1;
      // Powering the sensor off discards any captured frames that have not been read.
      if (!state_.sensorPowered) frameBuffer_.clear();
      // If StateChanged fails, the command reports a hardware error, but sensorPowered has already
      // changed.
      KVR_CHECK(StateChanged(), kHardwareError, kInternalFailure);
      return Good(0);
    case 0x5F:  // control state
      // Guard bytes 55 AA must precede a state of 1 to 4.
      KVR_CHECK(call.Length(12) && cdb[2] == 0x55 && cdb[3] == 0xAA && cdb[4] >= 1 && cdb[4] <= 4 && Zero(cdb, 5, 12),
                kIllegalRequest, kInvalidFieldInCdb);
      KVR_NO_DATA();
      KVR_CHECK(SetControlState(cdb[4]), kHardwareError, kInternalFailure);
      return Good(0);
    case 0x39:  // hardware data protection
      // Needs both guard bytes; the protection flag is then set with no way shown here to clear
      // it.
      KVR_CHECK(
          call.Length(12) && cdb[2] == kDataProtectionGuard[0] && cdb[3] == kDataProtectionGuard[1] && Zero(cdb, 4, 12),
          kIllegalRequest, kInvalidFieldInCdb);
      KVR_NO_DATA();
      state_.dataProtected = true;
      KVR_CHECK(StateChanged(), kHardwareError, kInternalFailure);
      return Good(0);
    default:
      KVR_REFUSE(kIllegalRequest, kInvalidOpcode);
  }
}

// ---- bridge commands ------------------------------------------------------

ScsiOutcome EmulatedDevice::Bridge(Call& call) {
  const uint8_t* cdb = call.cdb;
  KVR_CHECK(call.Length(12), kIllegalRequest, kInvalidFieldInCdb);
  // E0 accepts only this exact CDB; the firmware version goes in bytes 6 and 7 of a 12-byte
  // answer.
  if (cdb[0] == 0xE0) {  // firmware version: E0 F4 E7, bytes 6 and 7 of the answer
    KVR_CHECK(cdb[1] == 0xF4 && cdb[2] == 0xE7 && Zero(cdb, 3, 12), kIllegalRequest, kInvalidFieldInCdb);
    std::vector<uint8_t> answer(12, 0);
    answer[6] = settings_.firmwareMajor;
    answer[7] = settings_.firmwareMinor;
    KVR_SEND_IN(answer);
  }
  // The transfer length in bytes 3 and 4, big-endian.
  uint16_t length = BigEndian16(cdb + 3);
  if (cdb[1] == 0x00) {  // configuration block write
    KVR_CHECK(cdb[11] == 0xFB && cdb[2] == 0 && length == 128 && Zero(cdb, 5, 11), kIllegalRequest, kInvalidFieldInCdb);
    KVR_DATA_OUT(128);
    // The 128 bytes replace the configuration block in state_ before it is saved.
    std::copy(call.data, call.data + 128, state_.configBlock.begin());
    KVR_CHECK(StateChanged(), kHardwareError, kInternalFailure);
    return Good(128);
  }
  KVR_CHECK(cdb[1] == 0x10 && cdb[2] == 0, kIllegalRequest, kInvalidFieldInCdb);
  switch (cdb[11]) {
    case 0xFD: {  // bridge register read (the drive-select register)
      KVR_CHECK(length == 1 && cdb[5] == 0 && cdb[6] == 0x72 && cdb[7] == 0x0F && Zero(cdb, 8, 11), kIllegalRequest,
                kInvalidFieldInCdb);
      std::vector<uint8_t> answer(1, settings_.bridgeRegister);
      KVR_SEND_IN(answer);
    }
    case 0xFA: {  // configuration block read
      KVR_CHECK(length == 128 && Zero(cdb, 5, 11), kIllegalRequest, kInvalidFieldInCdb);
      std::vector<uint8_t> answer(state_.configBlock.begin(), state_.configBlock.end());
      KVR_SEND_IN(answer);
    }
    case 0xEC: {  // ATA IDENTIFY DEVICE, addressed to the drive the register names
      // Bit 0x40 selects B0 and takes precedence; otherwise bit 0x04 selects A0, and otherwise 00.
      // For example, a register of 0x44 expects B0 in byte 10.
      uint8_t select = (settings_.bridgeRegister & 0x40) ? 0xB0 : (settings_.bridgeRegister & 0x04) ? 0xA0 : 0x00;
      KVR_CHECK(length == 512 && Zero(cdb, 5, 10), kIllegalRequest, kInvalidFieldInCdb);
      KVR_CHECK(cdb[10] == select, kIllegalRequest, kInvalidFieldInCdb);
      KVR_SEND_IN(AtaIdentify());
    }
    default:
      KVR_REFUSE(kIllegalRequest, kInvalidFieldInCdb);
  }
}

ScsiOutcome EmulatedDevice::FlashCommand(Call& call) {
  const uint8_t* cdb = call.cdb;
  // A missing FF 04 form is refused as an invalid opcode, not as an invalid field.
  KVR_CHECK(call.Length(12) && cdb[1] == 0x04, kIllegalRequest, kInvalidOpcode);
  bool dataIn = call.direction == DataDirection::In;
  // A data phase must have a direction; a command with no data may have any direction.
  KVR_CHECK(call.dataLength == 0 || call.direction != DataDirection::None, kIllegalRequest, kInvalidFieldInCdb);
  bool changed = false;
  BridgeFlash::Result result = flash_.Execute(cdb, dataIn, call.data, call.dataLength, &changed);
  // A busy flash reports not ready. Every other result that is not Ok is reported as an invalid
  // field.
  KVR_CHECK(result != BridgeFlash::Result::Busy, kNotReady, kNotReadyCause);
  KVR_CHECK(result == BridgeFlash::Result::Ok, kIllegalRequest, kInvalidFieldInCdb);
  if (changed) {
    std::string error;
    // Saved only when Execute reports a change; if the save fails, the in-memory flash has already
    // changed.
    KVR_CHECK(flash_.Save(folder_ + "/flash.bin", &error), kHardwareError, kInternalFailure);
  }
  // Reports the whole buffer length as moved, halved under a Short fault.
  return Good(call.shortData ? call.dataLength / 2 : call.dataLength);
}

}  // namespace kvr::emulator

/*
 * Builds the device's vendor commands for two transports. The scsi functions return one
 * ScsiCommand with a CDB, direction, byte count and timeout. The usermode functions return one or
 * more 8-byte requests whose parameters travel in sub code, index and length fields. Both share
 * the LBA split, the capture byte count and the capture register order, so a command addresses the
 * device the same way in either transport.
 */
#include "vendor_commands.h"

namespace kvr::device {

// Index and length are written low byte first, after the two fixed bytes, the sub code and
// valueHigh.
UserModeRequest MakeUserModeRequest(uint8_t subCode, uint16_t index, uint16_t length, uint8_t valueHigh) {
  UserModeRequest request;
  request.bytes = {0x80,
                   0x06,
                   subCode,
                   valueHigh,
                   static_cast<uint8_t>(index),
                   static_cast<uint8_t>(index >> 8),
                   static_cast<uint8_t>(length),
                   static_cast<uint8_t>(length >> 8)};
  return request;
}

RawLbaBytes SplitLba(uint32_t lba) {
  // Most significant byte first: 0x12345678 gives l3 0x12, l2 0x34, l1 0x56 and l0 0x78.
  return {static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16), static_cast<uint8_t>(lba >> 8),
          static_cast<uint8_t>(lba)};
}

uint16_t CaptureByteCount(const CaptureRegisters& registers, const CaptureShape& shape) {
  // Op 6 and three-bit pixels move no data; otherwise model 721 reads 1536 bytes and every other
  // model 3072.
  if (registers.op == 6 || shape.threeBitPixels) return 0;
  return shape.sensorModel == 721 ? 1536 : 3072;
}

namespace {

// The sensor takes r2 and r3 in swapped order on every model but 721.
std::pair<uint8_t, uint8_t> CaptureXY(const CaptureRegisters& registers, const CaptureShape& shape) {
  if (shape.sensorModel == 721) return {registers.r2, registers.r3};
  return {registers.r3, registers.r2};
}

// The timeout is 2 unless given, and SetMediaMode passes 20; the byte count is narrowed to 16
// bits.
ScsiCommand Make(std::vector<uint8_t> cdb, TransferDirection direction, uint32_t byteCount, uint32_t timeout = 2) {
  return ScsiCommand{std::move(cdb), direction, static_cast<uint16_t>(byteCount), timeout};
}

uint16_t Word(uint8_t low, uint8_t high) { return static_cast<uint16_t>(low | high << 8); }

}  // namespace

namespace scsi {

ScsiCommand Inquiry() { return Make({0x12, 0x00, 0x00, 0x00, 0x50, 0x00}, TransferDirection::In, 80); }

ScsiCommand GetDeviceStatus() { return Make({0xCF, 0x25, 0x00, 0x00, 0x00, 0x00}, TransferDirection::In, 64); }

ScsiCommand ReadCapacity() { return Make(std::vector<uint8_t>{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, TransferDirection::In, 8); }

std::optional<ScsiCommand> ReadSectors(uint32_t lba, uint16_t count) {
  // The byte count must fit in 16 bits: 127 sectors (65024 bytes) pass, and 128 (65536) are
  // refused.
  if (uint32_t(count) * 512 > 0xFFFF) return std::nullopt;
  const auto l = SplitLba(lba);
  // The LBA goes big-endian into bytes 2..5 and the sector count big-endian into bytes 7..8.
  return Make({0xCF, 0x31, l.l3, l.l2, l.l1, l.l0, 0x00, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0x00},
              TransferDirection::In, uint32_t(count) * 512);
}

std::optional<ScsiCommand> WriteSectors(uint32_t lba, uint16_t count) {
  if (uint32_t(count) * 512 > 0xFFFF) return std::nullopt;
  const auto l = SplitLba(lba);
  return Make({0xCF, 0x32, l.l3, l.l2, l.l1, l.l0, 0x00, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0x00},
              TransferDirection::Out, uint32_t(count) * 512);
}

ScsiCommand SetMediaMode(uint8_t mode, uint8_t argument) {
  return Make({0xCF, 0x30, mode, argument, 0x00, 0x00}, TransferDirection::None, 0, 20);
}

ScsiCommand GetDeviceState() {
  return Make({0xCF, 0x38, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0}, TransferDirection::In, 4);
}

ScsiCommand GetLoginState() { return Make({0xCF, 0x41, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, TransferDirection::In, 4); }

ScsiCommand SetSensorPower(bool on) {
  return Make({0xCF, 0x90, 0x00, static_cast<uint8_t>(on ? 1 : 0), 0, 0, 0, 0, 0, 0, 0, 0}, TransferDirection::None, 0);
}

ScsiCommand SetControlState(uint8_t state) {
  return Make({0xCF, 0x5F, 0x55, 0xAA, state, 0, 0, 0, 0, 0, 0, 0}, TransferDirection::None, 0);
}

ScsiCommand CaptureFrame(const CaptureRegisters& registers, const CaptureShape& shape) {
  const uint16_t bytes = CaptureByteCount(registers, shape);
  const auto [x, y] = CaptureXY(registers, shape);
  // Byte 2 is the transfer in 512-byte units: 3 for model 721, 6 otherwise, and 0 when no data
  // moves.
  return Make({0xCF, 0x20, static_cast<uint8_t>(bytes / 512), 0x00, registers.op, registers.r1, x, y, registers.r4, 0x00},
              TransferDirection::In, bytes);
}

ScsiCommand ReadFrameBuffer(uint8_t frameBlocks) {
  return Make({0xCF, 0x21, 0x00, 0x00, 0x00, frameBlocks}, TransferDirection::In, uint32_t(frameBlocks) * 512);
}

}  // namespace scsi

namespace usermode {

std::vector<UserModeRequest> Inquiry() { return {MakeUserModeRequest(0x3A, 0, 13)}; }

std::vector<UserModeRequest> GetDeviceStatus() { return {MakeUserModeRequest(0x3A, 0, 7)}; }

std::vector<UserModeRequest> ReadSectors(uint32_t lba, uint16_t byteCount) {
  const auto l = SplitLba(lba);
  // The first request carries the top half of the LBA and the second the bottom half plus the byte
  // count; since Word puts its first argument low, 0x12345678 goes out as index bytes 12 34, then
  // 56 78.
  return {MakeUserModeRequest(0x20, Word(l.l3, l.l2), 0), MakeUserModeRequest(0x21, Word(l.l1, l.l0), byteCount)};
}

std::vector<UserModeRequest> WriteSector(uint32_t lba, const uint8_t* data, size_t length) {
  std::vector<UserModeRequest> requests;
  // An empty vector is the refusal for more than 512 bytes or an odd length.
  if (length > 512 || length % 2 != 0) return requests;
  for (size_t i = 0; i < length / 2; ++i)
    requests.push_back(MakeUserModeRequest(static_cast<uint8_t>(i), Word(data[2 * i], data[2 * i + 1]), 0, 0xCD));
  const auto l = SplitLba(lba);
  // The address requests follow the data, top LBA half first.
  requests.push_back(MakeUserModeRequest(0x30, Word(l.l3, l.l2), 0));
  requests.push_back(MakeUserModeRequest(0x31, Word(l.l1, l.l0), 0));
  return requests;
}

std::vector<UserModeRequest> SetMediaMode(uint8_t mode) { return {MakeUserModeRequest(0x10, mode, 0)}; }

std::vector<UserModeRequest> GetDeviceState() { return {MakeUserModeRequest(0x38, 0, 4)}; }

std::vector<UserModeRequest> GetLoginState() { return {MakeUserModeRequest(0x40, 0, 2)}; }

std::vector<UserModeRequest> SetSensorPower(bool on) { return {MakeUserModeRequest(0x90, on ? 1 : 0, 0)}; }

std::vector<UserModeRequest> SetControlState(uint8_t state) { return {MakeUserModeRequest(0x5F, state, 0)}; }

std::vector<UserModeRequest> CaptureFrame(const CaptureRegisters& registers, const CaptureShape& shape) {
  const uint16_t bytes = CaptureByteCount(registers, shape);
  const auto [x, y] = CaptureXY(registers, shape);
  // The third request's high index byte is 1 when data is expected and 0 otherwise, not the
  // 512-byte unit count that the CDB form uses.
  const uint8_t blocks = bytes ? 1 : 0;
  return {MakeUserModeRequest(0x00, Word(registers.op, registers.r1), 0), MakeUserModeRequest(0x01, Word(x, y), 0),
          MakeUserModeRequest(0x02, Word(registers.r4, blocks), bytes)};
}

std::vector<UserModeRequest> ReadFrameBuffer(uint8_t frameBlocks) {
  return {MakeUserModeRequest(0x05, 0, static_cast<uint16_t>(frameBlocks * 512))};
}

UserModeRequest GetConfigDescriptor() {
  UserModeRequest request;
  request.bytes = {0x80, 0x06, 0x00, 0x02, 0x00, 0x00, 0x20, 0x00};
  return request;
}

}  // namespace usermode
}  // namespace kvr::device

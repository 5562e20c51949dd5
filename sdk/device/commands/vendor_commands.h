// The device's command set in its two forms: a SCSI command block for the
// pass-through carriers, and the GET_DESCRIPTOR-shaped USB control requests
// that travel through the hub port when volumes cannot be opened raw.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kvr::device {

enum class TransferDirection { None, In, Out };

struct ScsiCommand {
  std::vector<uint8_t> cdb;
  TransferDirection direction = TransferDirection::None;
  uint16_t byteCount = 0;  // the carriers move at most 65535 bytes
  uint32_t timeoutSeconds = 2;
};

// 8 bytes: 80 06 <sub-code> <CF> <index lo> <index hi> <length lo> <length hi>.
struct UserModeRequest {
  std::array<uint8_t, 8> bytes{};
  uint16_t Length() const { return static_cast<uint16_t>(bytes[6] | bytes[7] << 8); }
};

UserModeRequest MakeUserModeRequest(uint8_t subCode, uint16_t index, uint16_t length, uint8_t valueHigh = 0xCF);

// A raw sector number split as the commands carry it, most significant first.
struct RawLbaBytes {
  uint8_t l3, l2, l1, l0;
};
RawLbaBytes SplitLba(uint32_t lba);

// Sensor models and pixel packing that shape a frame capture.
struct CaptureShape {
  int sensorModel = 720;       // 720 (8-bit) or 721 (4-bit)
  bool threeBitPixels = false;
};

struct CaptureRegisters {
  uint8_t op, r1, r2, r3, r4;
};

namespace scsi {
ScsiCommand Inquiry();
ScsiCommand GetDeviceStatus();
ScsiCommand ReadCapacity();
// Nothing when the transfer would not fit the 16-bit byte count (128 sectors or more).
std::optional<ScsiCommand> ReadSectors(uint32_t lba, uint16_t count);
std::optional<ScsiCommand> WriteSectors(uint32_t lba, uint16_t count);
ScsiCommand SetMediaMode(uint8_t mode, uint8_t argument);
ScsiCommand GetDeviceState();
ScsiCommand GetLoginState();
ScsiCommand SetSensorPower(bool on);
ScsiCommand SetControlState(uint8_t state);
ScsiCommand CaptureFrame(const CaptureRegisters& registers, const CaptureShape& shape);
ScsiCommand ReadFrameBuffer(uint8_t frameBlocks);
}  // namespace scsi

namespace usermode {
// Each operation is a list of requests sent in order; the data of the last
// request (if any) is the operation's answer.
std::vector<UserModeRequest> Inquiry();
std::vector<UserModeRequest> GetDeviceStatus();
// byteCount: how many bytes the caller reads (3072 at most).
std::vector<UserModeRequest> ReadSectors(uint32_t lba, uint16_t byteCount);
// One sector: a request per 16-bit word of `data` (the meaningful part of the
// sector, an even number of bytes up to 512), then the two commit requests.
std::vector<UserModeRequest> WriteSector(uint32_t lba, const uint8_t* data, size_t length);
std::vector<UserModeRequest> SetMediaMode(uint8_t mode);
std::vector<UserModeRequest> GetDeviceState();
std::vector<UserModeRequest> GetLoginState();
std::vector<UserModeRequest> SetSensorPower(bool on);
std::vector<UserModeRequest> SetControlState(uint8_t state);
std::vector<UserModeRequest> CaptureFrame(const CaptureRegisters& registers, const CaptureShape& shape);
std::vector<UserModeRequest> ReadFrameBuffer(uint8_t frameBlocks);
UserModeRequest GetConfigDescriptor();
}  // namespace usermode

// Bytes a frame capture returns: 0 for a register load (op 6) or on a
// three-bit device, else 1536 (model 721) or 3072.
uint16_t CaptureByteCount(const CaptureRegisters& registers, const CaptureShape& shape);

}  // namespace kvr::device

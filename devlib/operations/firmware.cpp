// The bridge's own services: firmware update on both flash kinds, firmware
// version, the drive's identify strings, and the configuration block
// (vendor and product id, serial number).
#include <algorithm>
#include <cstring>
#include <vector>

#include "devlib/commands/device_records.h"
#include "devlib/commands/tessel_commands.h"
#include "devlib/operations/device_queries.h"
#include "devlib/operations/tessel_operations.h"
#include "devlib/tessel_state.h"
#include "platform/platform.h"

namespace kvr::tessel {
namespace {

// A full flash image is 64 KiB. A caller length of 0 means this full size.
constexpr uint32_t kImageBytes = 65536;
// Two 32 KiB erases at offsets 0 and 32768 cover the whole image, and the second is issued only
// for images over 32768 bytes.
constexpr uint32_t kEraseBlockBytes = 32768;
constexpr uint32_t kFlashBlockBytes = 512;
constexpr uint32_t kReadBackPieceBytes = 1024;
constexpr int kSerialReadyPolls = 500;
// How long a chip erase or program may take before the update gives up.
constexpr int kParallelReadyPolls = 3000;
constexpr int kConfigTries = 4;
constexpr const char* kNotForKind6 = "Not Support for JM336 !!";

platform::SystemPort& System() { return platform::CurrentPlatform().system; }

void Progress(int percent) { Tessel().flashProgress = percent; }

bool SendNoData(const DeviceAddress& address, const cdb::Cdb& command) {
  return SendDirect(address, command, Direction::None, 0, nullptr);
}

// Status reads every 10 ms until bit 0 clears; a failed read is a failure.
bool SerialFlashIdle(const DeviceAddress& address) {
  uint8_t status[512];
  for (int poll = 0; poll < kSerialReadyPolls; ++poll) {
    if (!SendDataIn(address, cdb::SerialFlashStatus(), 1, status)) return false;
    if (!(status[0] & 0x01)) return true;
    System().Sleep(10);
  }
  return false;
}

bool SerialFlashReady(const DeviceAddress& address) {
  // The fixed 500 ms pause comes before polling, so each erase or final wait costs at least half a
  // second.
  System().Sleep(500);
  return SerialFlashIdle(address);
}

bool ParallelFlashReady(const DeviceAddress& address) {
  uint8_t status[512];
  // 3000 polls 10 ms apart allow about 30 seconds. A status byte of 0 means ready.
  for (int poll = 0; poll < kParallelReadyPolls; ++poll) {
    if (!SendDataIn(address, cdb::ParallelFlashStatus(), 4, status)) return false;
    if (status[0] == 0) return true;
    System().Sleep(10);
  }
  return false;
}

bool AllErased(const std::vector<uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

// The step numbers give distinct codes: -3 information read, -4 to -8 readiness and erase, -12 and
// -13 blank check, -14 write, -15 final wait, -16 read-back, -17 mismatch. Progress runs 10 to 80
// while writing and 80 to 100 while reading back.
int SerialFlashUpdate(const DeviceAddress& address, uint32_t length, const uint8_t* image) {
  uint8_t info[512];
  if (!SendDataIn(address, cdb::SerialFlashInformation(), 4, info)) return -3;
  if (!SerialFlashReady(address)) return -4;
  if (!SendNoData(address, cdb::SerialFlashErase(0))) return -9;
  if (!SerialFlashReady(address)) return -6;
  if (length > kEraseBlockBytes) {
    if (!SendNoData(address, cdb::SerialFlashErase(kEraseBlockBytes))) return -7;
    if (!SerialFlashReady(address)) return -8;
  }
  Progress(10);
  // Only whole blocks are checked for blank. For length 1000, wholeBlocks is 1 and blocks is 2, so
  // block 0 is checked and two blocks are written.
  const uint32_t wholeBlocks = length / kFlashBlockBytes;
  std::vector<uint8_t> block(kFlashBlockBytes);
  for (uint32_t i = 0; i < wholeBlocks; ++i) {
    if (!SendDirect(address, cdb::SerialFlashRead(i * kFlashBlockBytes), Direction::In, kFlashBlockBytes, block.data()))
      return -13;
    if (!AllErased(block)) return -12;
  }
  const uint32_t blocks = wholeBlocks + (length % kFlashBlockBytes ? 1 : 0);
  for (uint32_t i = 0; i < blocks; ++i) {
    // A block sent while the chip still programs the last one is refused.
    if (i > 0 && !SerialFlashIdle(address)) return -14;
    // A trailing partial block still sends all 512 bytes. Past length these are the zeros
    // UpdateFlash filled in.
    block.assign(image + i * kFlashBlockBytes, image + (i + 1) * kFlashBlockBytes);
    if (!SendDirect(address, cdb::SerialFlashWrite(i * kFlashBlockBytes), Direction::Out, kFlashBlockBytes,
                    block.data()))
      return -14;
    // For a full image (128 blocks), after block index 63 this gives 10 + 70 * 64 / 128 = 45.
    Progress(int(10 + 70 * (i + 1) / blocks));
  }
  if (!SerialFlashReady(address)) return -15;
  std::vector<uint8_t> readBack(size_t{blocks} * kFlashBlockBytes);
  for (uint32_t i = 0; i < blocks; ++i) {
    if (!SendDirect(address, cdb::SerialFlashRead(i * kFlashBlockBytes), Direction::In, kFlashBlockBytes,
                    readBack.data() + i * kFlashBlockBytes))
      return -16;
    Progress(int(80 + 20 * (i + 1) / blocks));
  }
  // Only the first length bytes are compared, so the zero padding of the last block does not
  // count.
  return std::equal(image, image + length, readBack.begin()) ? 1 : -17;
}

// The parallel flash is always handled as the whole 64 KiB image, whatever length the caller gave.
// The chip must report status 0 before anything is sent.
int ParallelFlashUpdate(const DeviceAddress& address, uint8_t* image) {
  uint8_t status[512];
  if (!SendDataIn(address, cdb::ParallelFlashStatus(), 4, status) || status[0] != 0) return -10;
  if (!SendNoData(address, cdb::ParallelFlashPrepare())) return -9;
  std::array<uint8_t, 18> sequence = cdb::ChipEraseSequence();
  // The 18-byte erase sequence comes from ChipEraseSequence and goes to the chip before the erase
  // is started.
  if (!SendDirect(address, cdb::ParallelFlashEraseSequence(), Direction::Out, 18, sequence.data())) return -8;
  if (!SendNoData(address, cdb::ParallelFlashStartErase())) return -7;
  if (!ParallelFlashReady(address)) return -6;
  Progress(10);
  std::vector<uint8_t> contents(kImageBytes);
  if (!SendDirect(address, cdb::ParallelFlashRead(0), Direction::In, kImageBytes, contents.data())) return -5;
  if (!AllErased(contents)) return -1;
  Progress(20);
  // The whole image is programmed in a single 64 KiB command.
  if (!SendDirect(address, cdb::ParallelFlashProgram(false), Direction::Out, kImageBytes, image)) return -4;
  // Reading back while the chip still programs would only see it busy.
  if (!ParallelFlashReady(address)) return -4;
  Progress(80);
  const uint32_t pieces = kImageBytes / kReadBackPieceBytes;
  for (uint32_t i = 0; i < pieces; ++i) {
    // The offset travels in 16 bits. The last piece starts at 63 * 1024 = 64512, which still fits.
    if (!SendDirect(address, cdb::ParallelFlashRead(uint16_t(i * kReadBackPieceBytes)), Direction::In,
                    kReadBackPieceBytes, contents.data() + i * kReadBackPieceBytes))
      return -3;
    Progress(int(80 + 20 * (i + 1) / pieces));
  }
  return std::equal(image, image + kImageBytes, contents.begin()) ? 1 : -2;
}

// Writes the block and reads it back until they agree, four tries a second apart.
int WriteConfigConfirmed(const DeviceAddress& address, ConfigBlock block, int writeFailed, int readFailed,
                         int unconfirmed) {
  for (int attempt = 0; attempt < kConfigTries; ++attempt) {
    // The three failure codes come from the caller, so each setter keeps its own error numbering.
    if (!SendDirect(address, cdb::ConfigBlockWrite(), Direction::Out, 128, block.data())) return writeFailed;
    uint8_t readBack[512];
    if (!SendDataIn(address, cdb::ConfigBlockRead(), 128, readBack)) return readFailed;
    // The whole ConfigBlock must match the first bytes read back. Otherwise the loop waits a
    // second and writes it again.
    if (std::equal(block.begin(), block.end(), readBack)) return 1;
    System().Sleep(1000);
  }
  return unconfirmed;
}

}  // namespace

int FlashProgress() { return Tessel().flashProgress; }

int UpdateFlash(platform::Handle device, int32_t length, uint8_t* image) {
  // An image longer than the flash, or none at all, is refused before any command.
  if (!image || length < 0 || uint32_t(length) > kImageBytes) return 0;
  Progress(0);
  const uint32_t imageLength = length == 0 ? kImageBytes : uint32_t(length);
  std::fill(image + imageLength, image + kImageBytes, 0);
  // ASPI reaches the bridge as host adapter 1, target 0.
  const DeviceAddress address = Tessel().aspi ? DeviceAddress{device, 1, 0} : DeviceAddress{device, 0, 0};
  InquiryAnswer answer;
  // -3 remains when INQUIRY fails. Progress still ends at 100, so a caller polling FlashProgress
  // sees completion.
  int result = -3;
  if (Inquire(address, &answer))
    result =
        answer.BridgeKind() == 6 ? ParallelFlashUpdate(address, image) : SerialFlashUpdate(address, imageLength, image);
  Progress(100);
  return result;
}

int GetFirmwareVersion(const DeviceAddress& address, uint8_t* major, uint8_t* minor) {
  uint8_t answer[512];
  if (!major || !minor || !SendDataIn(address, cdb::FirmwareVersion(), 12, answer)) return -13;
  *major = answer[6];
  *minor = answer[7];
  return 1;
}

int GetHDDInfo(const DeviceAddress& address, uint8_t* model, uint8_t* revision) {
  if (!model || !revision) return 0;
  uint8_t answer[512];
  if (!SendDataIn(address, cdb::BridgeRegisterRead(), 1, answer)) return 0;
  // The register byte read first chooses the drive for the ATA IDENTIFY command sent next.
  if (!SendDataIn(address, cdb::AtaIdentify(DriveSelect(answer[0])), 512, answer)) return 0;
  // Byte 54 is where ATA IDENTIFY data holds the model number and byte 46 the firmware revision,
  // both as swapped-byte ASCII words.
  IdentifyString(answer, 54, 64, model);
  IdentifyString(answer, 46, 8, revision);
  return 1;
}

int SetVIDPID(const DeviceAddress& address, const uint8_t* vendor, const uint8_t* product) {
  if (!vendor || !product) return -2;
  InquiryAnswer answer;
  if (!Inquire(address, &answer)) return -3;
  // Kind 6 bridges are refused with a debug line and result 0 before the configuration block is
  // read.
  if (answer.BridgeKind() == 6) {
    System().DebugOutput(kNotForKind6);
    return 0;
  }
  uint8_t current[512];
  if (!SendDataIn(address, cdb::ConfigBlockRead(), 128, current)) return -2;
  // The current block is read first so that ConfigForVidPid can change only the id fields. Codes
  // are -2 write, -3 read-back, -4 never confirmed.
  return WriteConfigConfirmed(address, ConfigForVidPid(current, vendor, product), -2, -3, -4);
}

int SetSerialNO(const DeviceAddress& address, const char* serial) {
  if (!serial) return -1;
  InquiryAnswer answer;
  if (!Inquire(address, &answer)) return -2;
  if (answer.BridgeKind() == 6) {
    System().DebugOutput(kNotForKind6);
    return 0;
  }
  uint8_t current[512];
  if (!SendDataIn(address, cdb::ConfigBlockRead(), 128, current)) return -1;
  // The serial number is merged into the current block. Codes are -3 write, -4 read-back, -5 never
  // confirmed, and -1 for a null serial or failed first read.
  return WriteConfigConfirmed(address, ConfigForSerial(current, serial), -3, -4, -5);
}

}  // namespace kvr::tessel

// Raw sectors, hidden-area blocks, the size marker and identity record, the
// capacity, modes and login state, and the sensor's test image.
#include <algorithm>
#include <cstring>
#include <vector>

#include "devlib/commands/device_records.h"
#include "devlib/commands/raw_sector_map.h"
#include "devlib/commands/tessel_commands.h"
#include "devlib/operations/device_queries.h"
#include "devlib/operations/tessel_operations.h"
#include "platform/platform.h"

namespace kvr::tessel {
namespace {

// Returned when a hidden-area range fails HiddenRangeFits. It is checked before the buffer
// pointer, so a bad range gives -60 even with a null buffer.
constexpr int kOutOfRange = -60;
constexpr int kCommandFailed = -3;

// Sector counts travel in 16 bits: only the low 16 bits of a count count.
uint32_t SixteenBits(uint32_t count) { return count & 0xFFFF; }

// A Public size must leave the first area and the medium's end intact.
bool PublicSizeFits(uint32_t publicSectors, uint32_t capacity) {
  // The sum is computed in 64 bits, so a size near 2^32 cannot wrap around and pass the check.
  return publicSectors < capacity && uint64_t{kPublicStart} + publicSectors <= capacity;
}

bool SendNoData(const DeviceAddress& address, const cdb::Cdb& command) {
  return SendDirect(address, command, Direction::None, 0, nullptr);
}

bool PartitionTableWithSecondEntry(const DeviceAddress& address, uint32_t sector) {
  uint8_t bytes[512];
  if (!ReadRaw(address, sector, 1, bytes)) return false;
  // The 0x55AA signature marks a partition table. Bytes 474 to 477 are the sector-count field of
  // its second 16-byte entry, which starts at byte 462.
  const bool signature = bytes[510] == 0x55 && bytes[511] == 0xAA;
  return signature && (bytes[474] | bytes[475] | bytes[476] | bytes[477]) != 0;
}

constexpr size_t kKind5CaptureBytes = 1024;
constexpr size_t kKind6CaptureBytes = 1536;

// One capture in the bridge's shape, converted into `image` (8 x 192 pixels
// for kind 5, 16 x 192 for kind 6).
bool CaptureImage(const DeviceAddress& address, int kind, const uint8_t parameters[5], uint8_t* image) {
  // The buffer is sized for the larger kind 6 capture, so the kind 5 path fits too.
  std::vector<uint8_t> capture(kKind6CaptureBytes);
  // Kind 6 captures in one command and reads out in a second one, while kind 5 returns its 1024
  // bytes from the capture command itself.
  if (kind == 6) {
    if (!SendNoData(address, cdb::SensorCapture(0, parameters))) return false;
    if (!SendDirect(address, cdb::SensorReadOut(), Direction::In, kKind6CaptureBytes, capture.data())) return false;
    ConvertKind6Capture(capture.data(), parameters, image);
    return true;
  }
  if (!SendDirect(address, cdb::SensorCapture(2, parameters), Direction::In, kKind5CaptureBytes, capture.data()))
    return false;
  ConvertKind5Capture(capture.data(), image);
  return true;
}

}  // namespace

int Read28(const DeviceAddress& address, uint32_t first, uint32_t count, uint8_t* buffer) {
  // A count of 65537 reads 1 sector and 65536 reads none, because only the low 16 bits reach
  // ReadRaw.
  return ReadRaw(address, first, SixteenBits(count), buffer) ? 1 : 0;
}

int Write2A(const DeviceAddress& address, uint32_t first, uint32_t count, const uint8_t* data) {
  return WriteRaw(address, first, SixteenBits(count), data) ? 1 : 0;
}

int HiddenAreaReadA(const DeviceAddress& address, uint32_t firstBlock, uint32_t count, uint8_t* buffer) {
  const uint16_t blocks = uint16_t(count);
  if (!HiddenRangeFits(firstBlock, blocks)) return kOutOfRange;
  if (!buffer) return kCommandFailed;
  // Each hidden block occupies two raw sectors: 1024 raw bytes hold one 512-byte block.
  std::vector<uint8_t> sectors(size_t{blocks} * 2 * kSectorBytes);
  // Block n starts at raw sector kHiddenAreaFirst + 2n. firstBlock 3 with count 2 reads raw
  // sectors kHiddenAreaFirst + 6 to + 9.
  if (!ReadRaw(address, kHiddenAreaFirst + 2 * firstBlock, 2u * blocks, sectors.data())) return kCommandFailed;
  for (size_t k = 0; k < blocks; ++k) UnpackHiddenBlock(&sectors[k * 1024], buffer + k * 512);
  return 1;
}

int HiddenAreaWriteA(const DeviceAddress& address, uint32_t firstBlock, uint32_t count, const uint8_t* data) {
  const uint16_t blocks = uint16_t(count);
  if (!HiddenRangeFits(firstBlock, blocks)) return kOutOfRange;
  if (!data) return kCommandFailed;
  std::vector<uint8_t> sectors(size_t{blocks} * 2 * kSectorBytes);
  for (size_t k = 0; k < blocks; ++k) PackHiddenBlock(data + k * 512, &sectors[k * 1024]);
  // All blocks are packed before one transfer is made, so either the whole range is sent or the
  // first failed command ends it.
  return WriteRaw(address, kHiddenAreaFirst + 2 * firstBlock, 2u * blocks, sectors.data()) ? 1 : kCommandFailed;
}

int GetTotalCapacity(const DeviceAddress& address, uint32_t* capacity) {
  if (!capacity) return 0;
  return ReadCapacity(address, capacity) ? 1 : 0;
}

int SetPublicSize(const DeviceAddress& address, uint32_t publicSectors) {
  uint32_t capacity = 0;
  if (!ReadCapacity(address, &capacity) || !PublicSizeFits(publicSectors, capacity)) return 0;
  const Sector marker = SizeMarker(publicSectors);
  // The copy is written only after the first marker succeeds, so a failure may leave the copy with
  // the old size.
  return WriteRaw(address, kSizeMarkerSector, 1, marker.data()) &&
                 WriteRaw(address, kSizeMarkerCopySector, 1, marker.data())
             ? 1
             : 0;
}

int HasMultiPartitions(const DeviceAddress& address) {
  uint8_t marker[512];
  // The copy sector is read only when the main marker cannot be, and -3 means neither could be
  // read.
  if (!ReadRaw(address, kSizeMarkerSector, 1, marker) && !ReadRaw(address, kSizeMarkerCopySector, 1, marker))
    return kCommandFailed;
  const uint32_t publicSectors = SizeMarkerPublicSectors(marker);
  int bits = 0;
  if (PartitionTableWithSecondEntry(address, kPublicStart)) bits |= 1;
  // Bit 1 means the table at kPublicStart has a second entry, and bit 2 means the table right
  // after the public area has one. RangeFits keeps the second address within 32 bits.
  if (RangeFits(kPublicStart, publicSectors) && PartitionTableWithSecondEntry(address, kPublicStart + publicSectors))
    bits |= 2;
  return bits;
}

int WriteHidden(const DeviceAddress& address, uint32_t publicSectors, int diskType) {
  InquiryAnswer answer;
  if (!Inquire(address, &answer)) return 0;
  uint32_t capacity = 0;
  if (!ReadCapacity(address, &capacity) || !PublicSizeFits(publicSectors, capacity)) return 0;
  auto& system = platform::CurrentPlatform().system;
  // The pauses keep two records written in a row from sharing a time stamp.
  system.Sleep(10);
  IdentityFields fields;
  fields.productKind = kLibraryProductKind;
  fields.time = system.UtcTime();
  system.Sleep(10);
  fields.diskType = uint8_t(diskType);
  // The record stores the bridge kind from INQUIRY and the capacity just read, so it describes the
  // device as found now.
  fields.usbType = answer.BridgeKind();
  fields.publicSectors = publicSectors;
  fields.capacity = capacity;
  const Sector record = IdentityRecord(fields);
  return WriteRaw(address, kIdentityRecordSector, 1, record.data()) &&
                 WriteRaw(address, kIdentityRecordCopySector, 1, record.data())
             ? 1
             : 0;
}

// Sends the same mode byte as SetMode(5555).
int DoReset(const DeviceAddress& address) { return SendNoData(address, cdb::Mode(0x55)) ? 1 : 0; }

int SetMode(const DeviceAddress& address, int mode) {
  // Any mode other than 5555 or 5556 is ignored and reported as success without a command.
  if (mode != 5555 && mode != 5556) return 1;
  if (!SendNoData(address, cdb::Mode(mode == 5555 ? 0x55 : 0xAA))) return kCommandFailed;
  // The device re-presents its units; give it time before the next command.
  platform::CurrentPlatform().system.Sleep(500);
  return 1;
}

int GetLoginOutStatus(const DeviceAddress& address) {
  uint8_t answer[512];
  if (!SendDataIn(address, cdb::LoginState(), 4, answer)) return kCommandFailed;
  // Two 0xAA bytes mean logged in (1), and anything else gives 2.
  return answer[0] == 0xAA && answer[1] == 0xAA ? 1 : 2;
}

int DataProtectedByHW(const DeviceAddress& address) {
  // longer is held from before the command until return, so the command runs while it exists.
  LongTimeout longer;
  uint8_t scratch[512];
  return SendDataIn(address, cdb::DataProtection(), 0, scratch) ? 1 : 0;
}

// image must hold 8 x 192 bytes for kind 5 or 16 x 192 for kind 6. The sensor is powered on before
// the capture and off after it.
int GetOneImage(const DeviceAddress& address, uint8_t* image, const uint8_t parameters[5]) {
  if (!image) return 0;
  InquiryAnswer answer;
  if (!Inquire(address, &answer)) return 0;
  if (!SendNoData(address, cdb::SensorPower(true))) return 0;
  if (!CaptureImage(address, answer.BridgeKind(), parameters, image)) return 0;
  SendNoData(address, cdb::SensorPower(false));
  return 1;
}

int BPCheck(const DeviceAddress& address) {
  // Two fixed capture settings: the light image is tested with the flag true and the dark image
  // with false.
  constexpr uint8_t kLight[5] = {132, 112, 240, 248, 192};
  constexpr uint8_t kDark[5] = {132, 124, 0, 0, 192};
  SendNoData(address, cdb::SensorPower(true));
  InquiryAnswer answer;
  int result = 0;
  if (Inquire(address, &answer)) {
    // 16 x 192 bytes fits either bridge kind's image, so one buffer serves both captures.
    std::vector<uint8_t> image(16 * 192);
    const int kind = answer.BridgeKind();
    // A failed command gives -3 and a failed defect test gives -4. The dark capture runs only
    // after the light image passes.
    if (!CaptureImage(address, kind, kLight, image.data()))
      result = kCommandFailed;
    else if (!PassesDefectTest(image.data(), true))
      result = -4;
    else if (!CaptureImage(address, kind, kDark, image.data()))
      result = kCommandFailed;
    else
      result = PassesDefectTest(image.data(), false) ? 1 : -4;
  }
  // Power-off is sent whether or not INQUIRY or the captures succeeded, and its result is ignored.
  SendNoData(address, cdb::SensorPower(false));
  return result;
}

}  // namespace kvr::tessel

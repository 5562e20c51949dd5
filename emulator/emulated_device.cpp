/*
 * Builds an emulated device from its folder and keeps that folder in step. Create writes
 * settings.txt, the factory state and a blank flash.bin, then runs Load just as Open does, so a
 * new device and a reopened one start the same way. Control-state, media-mode, plug and finger
 * changes go to state.txt, and a finished sweep also writes sweep.raw and sweep.txt. generation_
 * is bumped whenever the presented units change, and the methods that lock use a recursive mutex,
 * so Presentation can call PublicSectors while holding it. The rest builds the fixed answers:
 * INQUIRY data, the product identity and status replies, ATA IDENTIFY, and the USB device and
 * configuration descriptors.
 */
#include "emulator/emulated_device.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace kvr::emulator {

namespace {
std::string PathIn(const std::string& folder, const char* name) { return folder + "/" + name; }

// A path only counts as existing if it can be opened for reading.
bool FileExists(const std::string& path) { return static_cast<bool>(std::ifstream(path)); }

// For example, 500000 (0x0007A120) becomes 00 07 A1 20.
void PutBigEndian32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

// ATA strings hold two characters per word with the first in the high byte, but words are stored
// little-endian, so each pair is swapped: "AB" at word 10 gives byte 20 = 'B' and byte 21 = 'A'.
// The text is padded with spaces, or cut, to exactly words*2 characters.
void PutAtaString(std::vector<uint8_t>& identify, int firstWord, int words, const std::string& text) {
  std::string padded = text;
  padded.resize(static_cast<size_t>(words) * 2, ' ');
  for (int w = 0; w < words; ++w) {
    identify[static_cast<size_t>(2 * (firstWord + w))] = static_cast<uint8_t>(padded[2 * w + 1]);
    identify[static_cast<size_t>(2 * (firstWord + w) + 1)] = static_cast<uint8_t>(padded[2 * w]);
  }
}

// Little-endian: 0x8001 is stored as 01 80.
void PutWord(std::vector<uint8_t>& identify, int word, uint16_t value) {
  identify[static_cast<size_t>(2 * word)] = static_cast<uint8_t>(value);
  identify[static_cast<size_t>(2 * word + 1)] = static_cast<uint8_t>(value >> 8);
}
}  // namespace

// clock_ falls back to the device's own steady clock, and it is declared before flash_ and
// sensor_, so it is set before either is given it.
EmulatedDevice::EmulatedDevice(const std::string& folder, const DeviceSettings& settings, DeviceClock* clock)
    : folder_(folder),
      settings_(settings),
      clock_(clock ? clock : &steadyClock_),
      flash_(settings.flashChip, clock_),
      sensor_(settings, clock_) {}

std::unique_ptr<EmulatedDevice> EmulatedDevice::Create(const std::string& folder, const DeviceSettings& settings,
                                                       std::string* error, DeviceClock* clock) {
  if (!settings.Validate(error)) return nullptr;
  std::error_code ignored;
  // Errors are ignored here; a folder that cannot be made is left to show up when settings.txt is
  // written.
  std::filesystem::create_directories(folder, ignored);
  std::string settingsPath = PathIn(folder, "settings.txt");
  if (FileExists(settingsPath)) {
    *error = folder + " already holds a device";
    return nullptr;
  }
  if (!WriteKeyValueFile(settingsPath, settings.ToKeyValues(), error)) return nullptr;
  std::unique_ptr<EmulatedDevice> device(new EmulatedDevice(folder, settings, clock));
  // The same vendor and product id that VendorId and ProductId fall back to when the block has no
  // signature.
  device->state_.configBlock = FactoryConfigBlock(0x152D, 0x2339);
  // state.txt and flash.bin must exist before Load, which reads them back and opens the medium.
  if (!device->SaveState(error) || !device->flash_.Save(PathIn(folder, "flash.bin"), error) || !device->Load(error))
    return nullptr;
  return device;
}

std::unique_ptr<EmulatedDevice> EmulatedDevice::Open(const std::string& folder, std::string* error,
                                                     DeviceClock* clock) {
  KeyValues values;
  DeviceSettings settings;
  // Settings come only from settings.txt; everything that changes comes from Load.
  if (!ReadKeyValueFile(PathIn(folder, "settings.txt"), &values, error) ||
      !DeviceSettings::FromKeyValues(values, &settings, error))
    return nullptr;
  std::unique_ptr<EmulatedDevice> device(new EmulatedDevice(folder, settings, clock));
  if (!device->Load(error)) return nullptr;
  return device;
}

// The order matters: the finger placement is part of the state, so state must be read before the
// sensor is given the finger. A finger whose image cannot be placed makes the whole open fail.
bool EmulatedDevice::Load(std::string* error) {
  KeyValues values;
  if (!ReadKeyValueFile(PathIn(folder_, "state.txt"), &values, error) ||
      !DeviceState::FromKeyValues(values, &state_, error))
    return false;
  if (!medium_.Open(PathIn(folder_, "medium.img"), settings_.capacitySectors, error)) return false;
  if (!flash_.Load(PathIn(folder_, "flash.bin"), error)) return false;
  if (state_.finger.present && !sensor_.PlaceFinger(state_.finger, error)) return false;
  return true;
}

bool EmulatedDevice::SaveState(std::string* error) {
  return WriteKeyValueFile(PathIn(folder_, "state.txt"), state_.ToKeyValues(), error);
}

// For callers that only need success or failure; the message is dropped.
bool EmulatedDevice::StateChanged() {
  std::string error;
  return SaveState(&error);
}

// Entering control state 2 starts a sweep and leaving it ends one. Sending 2 again while already
// in 2 does not reset the frames.
bool EmulatedDevice::SetControlState(uint8_t controlState) {
  const bool sweepEnds = state_.controlState == 2 && controlState != 2;
  if (controlState == 2 && state_.controlState != 2) {
    frameBuffer_.clear();  // a sweep starts with fresh frames
    sweep_ = SweepRecord();
    sweep_.frameBytes = sensor_.RawFrameBytes();
  }
  state_.controlState = controlState;
  if (sweepEnds && !folder_.empty()) {
    std::string error;
    std::ofstream raw(PathIn(folder_, "sweep.raw"), std::ios::binary | std::ios::trunc);
    raw.write(reinterpret_cast<const char*>(sweep_.raw.data()), static_cast<std::streamsize>(sweep_.raw.size()));
    KeyValues values;
    values["frame_bytes"] = std::to_string(sweep_.frameBytes);
    // For example, 3000 raw bytes with 1000-byte frames gives 3 frames; a zero frame size gives 0
    // instead of dividing by zero.
    values["frames"] = std::to_string(sweep_.frameBytes ? sweep_.raw.size() / sweep_.frameBytes : 0);
    values["sensor_model"] = std::to_string(settings_.sensorModel);
    values["first_row"] = std::to_string(sweep_.firstRow);
    values["first_column"] = std::to_string(sweep_.firstColumn);
    // The stream check covers both a failed open and a failed write.
    if (!raw || !WriteKeyValueFile(PathIn(folder_, "sweep.txt"), values, &error)) return false;
  }
  return StateChanged();
}

// The sensor is tried first, so an unusable finger leaves state_ and the state file unchanged.
// Saving the finger lets Load place it again after a restart.
bool EmulatedDevice::PlaceFinger(const FingerPlacement& finger, std::string* error) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!sensor_.PlaceFinger(finger, error)) return false;
  state_.finger = finger;
  return SaveState(error);
}

// state_.finger is not updated, so a restart restores the last finger placed through PlaceFinger.
void EmulatedDevice::PlaceFingerImage(const FingerPlacement& finger, GreyImage image) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  sensor_.PlaceFingerImage(finger, std::move(image));
}

// Unplugging twice changes nothing; while unplugged, Presentation reports no units.
void EmulatedDevice::Unplug() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!pluggedIn_) return;
  pluggedIn_ = false;
  ++generation_;
}

// Plugging in resets media mode, sensor power and control state, and drops captured frames.
// dataProtected, the config block and the finger are kept. A failed save is ignored here.
void EmulatedDevice::Plug() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (pluggedIn_) return;
  pluggedIn_ = true;
  state_.mediaMode = 0x55;
  state_.sensorPowered = false;
  state_.controlState = 1;
  frameBuffer_.clear();
  StateChanged();
  ++generation_;
}

// Only a real change bumps generation_ and writes the state; setting the same mode succeeds
// without writing anything.
bool EmulatedDevice::SetMediaMode(uint8_t mode) {
  if (state_.mediaMode == mode) return true;
  state_.mediaMode = mode;
  ++generation_;
  return StateChanged();
}

// Everything after kPublicStart is Public unless the marker sector has the four signature bytes at
// 504-507 and a big-endian size at 508-511. A size of zero, or one larger than the space, is
// ignored. For example, with 8000000 sectors there are 7692800 usable; a marker of 4000000 gives
// Public 4000000 and leaves 3692800 for Security.
uint64_t EmulatedDevice::PublicSectors() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  uint64_t usable = settings_.capacitySectors - kPublicStart;
  uint8_t marker[kSectorSize];
  if (!medium_.Read(kSizeMarkerSector, 1, marker)) return usable;
  if (marker[504] != 0x4A || marker[505] != 0x4D || marker[506] != 0x33 || marker[507] != 0x36) return usable;
  uint32_t size =
      (uint32_t{marker[508]} << 24) | (uint32_t{marker[509]} << 16) | (uint32_t{marker[510]} << 8) | marker[511];
  if (size == 0 || size > usable) return usable;
  return size;
}

uint64_t EmulatedDevice::SecuritySectors() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // With no valid marker, Public takes all of the space and this is 0.
  return settings_.capacitySectors - kPublicStart - PublicSectors();
}

uint32_t EmulatedDevice::CdRomBlocks() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // 204800 sectors of 512 bytes make 51200 CD blocks of 2048 bytes.
  constexpr uint32_t areaBlocks = kFirstAreaSectors / (kCdBlockSize / kSectorSize);
  // The volume's size is in its primary volume descriptor (2048-byte block 16).
  uint8_t descriptor[kSectorSize];
  // CD block 16 begins at 512-byte sector 16*4 = 64 of the first area.
  if (!medium_.Read(kFirstAreaStart + 16 * 4, 1, descriptor)) return areaBlocks;
  if (descriptor[0] != 1 || std::memcmp(descriptor + 1, "CD001", 5) != 0) return areaBlocks;
  // The ISO 9660 volume space size stored little-endian. A value of 0 gives the whole area, and a
  // larger value is cut to it: 300000 gives 51200.
  uint32_t blocks = descriptor[80] | (uint32_t{descriptor[81]} << 8) | (uint32_t{descriptor[82]} << 16) |
                    (uint32_t{descriptor[83]} << 24);
  return blocks == 0 ? areaBlocks : std::min(blocks, areaBlocks);
}

// Unit 0 is always the Public disk. Unit 1 is the Security disk in mode 0xAA; otherwise it is the
// first area, as a CD-ROM with 2048-byte blocks or as a disk of kFirstAreaSectors.
std::vector<PresentedUnit> EmulatedDevice::Presentation() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!pluggedIn_) return {};
  PresentedUnit publicUnit{0, UnitKind::Disk, kSectorSize, PublicSectors()};
  PresentedUnit second{1, UnitKind::Disk, kSectorSize, 0};
  if (state_.mediaMode == 0xAA) {
    second.blockCount = SecuritySectors();
  } else if (settings_.firstArea == FirstAreaKind::CdRom) {
    second = PresentedUnit{1, UnitKind::CdRom, kCdBlockSize, CdRomBlocks()};
  } else {
    second.blockCount = kFirstAreaSectors;
  }
  return {publicUnit, second};
}

uint64_t EmulatedDevice::PresentationGeneration() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return generation_;
}

bool EmulatedDevice::PluggedIn() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return pluggedIn_;
}

// Bytes 0-1 of the config block, little-endian, are used only when bytes 126-127 carry the
// signature; otherwise the factory id is used.
uint16_t EmulatedDevice::VendorId() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const auto& block = state_.configBlock;
  return block[126] == 'J' && block[127] == 'M' ? static_cast<uint16_t>(block[0] | (block[1] << 8)) : 0x152D;
}

uint16_t EmulatedDevice::ProductId() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const auto& block = state_.configBlock;
  return block[126] == 'J' && block[127] == 'M' ? static_cast<uint16_t>(block[2] | (block[3] << 8)) : 0x2339;
}

std::string EmulatedDevice::SerialText() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A serial number written into the configuration block replaces the factory one.
  const auto& block = state_.configBlock;
  // Bytes 96 onward follow the USB string-descriptor layout: a length, type 3, then 16-bit
  // characters. Only the low byte of each character is kept. For example, a length of 8 reads
  // bytes 98, 100 and 102, giving 3 characters.
  if (block[126] == 'J' && block[127] == 'M' && block[97] == 3 && block[96] > 2 && block[96] <= 28) {
    std::string text;
    for (int i = 98; i + 1 < 96 + block[96]; i += 2) text += static_cast<char>(block[static_cast<size_t>(i)]);
    return text;
  }
  return settings_.serialText;
}

// The full 80 bytes are built for every request; allocationLength only chooses the byte-42 form.
std::vector<uint8_t> EmulatedDevice::InquiryData(int lun, size_t allocationLength) {
  std::vector<uint8_t> data(80, 0);
  bool cdrom = lun == 1 && state_.mediaMode != 0xAA && settings_.firstArea == FirstAreaKind::CdRom;
  data[0] = cdrom ? 0x05 : 0x00;
  data[1] = 0x80;  // removable
  data[2] = 0x02;
  data[3] = 0x02;
  data[4] = static_cast<uint8_t>(data.size() - 5);
  std::memcpy(data.data() + 8, "KVR     ", 8);
  std::memcpy(data.data() + 16, cdrom ? "RX720 CD-ROM    " : "RX720 Flash Disk", 16);
  std::string revision = std::to_string(settings_.firmwareMajor) + "." + std::to_string(settings_.firmwareMinor);
  // The revision is padded or cut to 4 characters: 1.6 becomes "1.6 " and 10.11 becomes "10.1".
  revision.resize(4, ' ');
  std::memcpy(data.data() + 32, revision.data(), 4);
  data[36] = 'j';
  data[37] = '3';
  data[38] = '3';
  data[39] = settings_.bridgeKind == 6 ? '6' : '5';
  // Byte 42 names the answering unit. The device library asks for the 44-byte
  // form and reads 0 as the Public unit; the SDK asks for 80 bytes and reads
  // 0 as the second unit. Each host reads its own form, so each form carries
  // the value its reader expects.
  const bool sdkForm = allocationLength > 44;
  // Traced: unit 0 asked for 44 bytes gives 0 and for 80 bytes gives 1; unit 1 asked for 44 gives
  // 1 and for 80 gives 0.
  data[42] = (lun == 0) == sdkForm ? 1 : 0;
  return data;
}

// The 13-byte layout is: tag, bridge-kind digit, firmware major and minor, then the capacity
// big-endian, cut to 32 bits.
std::vector<uint8_t> EmulatedDevice::IdentityAnswer() {
  std::vector<uint8_t> answer(13, 0);
  std::copy(kIdentityTag, kIdentityTag + 6, answer.begin());
  answer[6] = settings_.bridgeKind == 6 ? '6' : '5';
  answer[7] = settings_.firmwareMajor;
  answer[8] = settings_.firmwareMinor;
  PutBigEndian32(answer.data() + 9, static_cast<uint32_t>(settings_.capacitySectors));
  return answer;
}

std::vector<uint8_t> EmulatedDevice::StatusAnswer() {
  std::vector<uint8_t> answer(7, 0);
  std::copy(kStatusTag, kStatusTag + 4, answer.begin());
  answer[4] = settings_.firmwareMajor;
  answer[5] = settings_.firmwareMinor;
  answer[6] = state_.mediaMode;
  return answer;
}

// The serial takes 20 characters (words 10-19), the firmware 8 (words 23-26) and the model 40
// (words 27-46). The 28-bit count is capped at 0x0FFFFFFF. For example, 8000000 sectors
// (0x007A1200) gives word 60 = 0x1200 and word 61 = 0x007A. The 48-bit count in words 100-103 and
// bit 0x0400 in words 83 and 86 appear only with ata48Bit.
std::vector<uint8_t> EmulatedDevice::AtaIdentify() {
  std::vector<uint8_t> identify(512, 0);
  uint64_t capacity = settings_.capacitySectors;
  PutWord(identify, 0, 0x0040);  // fixed device
  PutAtaString(identify, 10, 10, settings_.serialText);
  PutAtaString(identify, 23, 4,
               std::to_string(settings_.firmwareMajor) + "." + std::to_string(settings_.firmwareMinor));
  PutAtaString(identify, 27, 20, "KVR RX720 FLASH");
  PutWord(identify, 47, 0x8001);
  PutWord(identify, 49, 0x0200);  // LBA
  uint32_t capacity28 = static_cast<uint32_t>(std::min<uint64_t>(capacity, 0x0FFFFFFF));
  PutWord(identify, 60, static_cast<uint16_t>(capacity28));
  PutWord(identify, 61, static_cast<uint16_t>(capacity28 >> 16));
  uint16_t features = static_cast<uint16_t>(0x4000 | (settings_.ata48Bit ? 0x0400 : 0));
  PutWord(identify, 83, features);
  PutWord(identify, 86, static_cast<uint16_t>(settings_.ata48Bit ? 0x0400 : 0));
  if (settings_.ata48Bit) {
    for (int w = 0; w < 4; ++w) PutWord(identify, 100 + w, static_cast<uint16_t>(capacity >> (16 * w)));
  }
  return identify;
}

// Vendor and product come from the config block when it is signed. The device release puts the
// minor version in the low byte and the major in the high byte, so 1.6 gives 0x0106.
std::vector<uint8_t> EmulatedDevice::DeviceDescriptor() {
  uint16_t vid = VendorId(), pid = ProductId();
  return {0x12,
          0x01,
          0x00,
          0x02,
          0x00,
          0x00,
          0x00,
          0x40,
          static_cast<uint8_t>(vid),
          static_cast<uint8_t>(vid >> 8),
          static_cast<uint8_t>(pid),
          static_cast<uint8_t>(pid >> 8),
          settings_.firmwareMinor,
          settings_.firmwareMajor,
          0x01,
          0x02,
          0x03,
          0x01};
}

// The total length 0x20 is 32 bytes: 9 + 9 + 7 + 7. Both bulk endpoints use 512-byte packets at
// high speed and 64-byte packets otherwise.
std::vector<uint8_t> EmulatedDevice::ConfigurationDescriptor() {
  uint16_t packet = settings_.speed == UsbSpeed::High ? 512 : 64;
  uint8_t low = static_cast<uint8_t>(packet), high = static_cast<uint8_t>(packet >> 8);
  return {// configuration: one interface, bus powered, 100 mA
          0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
          // interface: mass storage, SCSI transparent, bulk-only
          0x09, 0x04, 0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x00,
          // bulk in, bulk out
          0x07, 0x05, 0x81, 0x02, low, high, 0x00, 0x07, 0x05, 0x02, 0x02, low, high, 0x00};
}

}  // namespace kvr::emulator

/*
 * Groups the drive letters of each fingerprint disk and opens the selected device. Volume serials
 * are read from the device's own sectors through the shared link and matched against the mounted
 * volumes; when there are no serials, a CD-ROM label is matched instead. Each match is filed under
 * the 16-byte id from the identity sector, so all volumes of one device share a DeviceRecord.
 * OpenSensor runs the sequence: Windows check, autorun settings, carrier bind (discovery only),
 * carrier open, then detection and calibration.
 */
#include "device_discovery.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "sdk/device/capture/sensor_setup.h"
#include "sdk/device/session.h"
#include "sdk/device/transport/carrier.h"
#include "sdk/device/transport/device_commands.h"
#include "volume_serials.h"

namespace kvr::device {
namespace {

using platform::CurrentPlatform;
using platform::DriveType;

// The copy sits 16 sectors further on. ReadIdentitySector reads it only when reading the first
// sector fails.
constexpr uint32_t kIdentitySector = 102144;
constexpr uint32_t kIdentitySectorCopy = 102160;

// Root form, e.g. E:\, for the drive-type and volume-information queries. VolumePath gives the
// \\.\E: form used to open the volume itself.
std::string Root(char letter) { return std::string(1, letter) + ":\\"; }

// Adds a letter to the record of its device; a letter already listed is not
// listed twice (several units of one device lead to the same volumes).
LetterSearch AddLetter(RidgeonState& state, char letter, bool firstPass) {
  DeviceLink& link = state.link;
  std::array<uint8_t, 16> id{};
  if (!ReadDeviceId(link, id)) return LetterSearch::IdUnreadable;
  // Kinds 1 and 2 put even first-pass letters in the second list, and every later pass fills the
  // second list.
  const bool firstList = firstPass && link.partitionKind != 1 && link.partitionKind != 2;
  // When the table is full there is no record, and the letter is dropped while the search still
  // reports Done.
  DeviceRecord* record = state.devices.FindOrAdd(id, link.partitionKind);
  if (!record) return LetterSearch::Done;
  // The ASPI host adapter and target are stored only when this letter became the list's first
  // entry. A duplicate or a full list changes nothing.
  if (firstList) {
    if (!ContainsLetter(record->firstLetters.data(), record->firstCount, letter) && record->AddFirst(letter) &&
        record->firstCount == 1) {
      record->firstAspi[0] = link.aspiHostAdapter;
      record->firstAspi[1] = link.aspiTarget;
    }
  } else if (!ContainsLetter(record->secondLetters.data(), record->secondCount, letter) && record->AddSecond(letter) &&
             record->secondCount == 1) {
    record->secondAspi[0] = link.aspiHostAdapter;
    record->secondAspi[1] = link.aspiTarget;
  }
  return LetterSearch::Done;
}

}  // namespace

std::string VolumePath(char letter) { return std::string("\\\\.\\") + letter + ":"; }

platform::Handle OpenVolume(char letter) {
  namespace a = platform::access;
  return CurrentPlatform().storage.OpenDevice(VolumePath(letter), a::kGenericRead | a::kGenericWrite,
                                              a::kShareRead | a::kShareWrite);
}

bool IsBridge(const uint8_t* inquiry) { return std::memcmp(inquiry + 36, "j33", 3) == 0; }

bool ReadIdentitySector(DeviceLink& link, uint8_t* sector) {
  return ReadSectors(link, kIdentitySector, 1, sector) || ReadSectors(link, kIdentitySectorCopy, 1, sector);
}

bool ReadDeviceId(DeviceLink& link, std::array<uint8_t, 16>& id) {
  uint8_t sector[512];
  if (!ReadIdentitySector(link, sector)) return false;
  std::memcpy(id.data(), sector, 16);
  return true;
}

// Reads a little-endian 32-bit value from bytes 252-255. Byte 255 is widened before the 24-bit
// shift so its high bit does not land in a signed int. Bytes 00 b0 04 00 give 307200.
uint32_t SecurityDiskStart(const uint8_t* sector) {
  return sector[252] | sector[253] << 8 | sector[254] << 16 | uint32_t(sector[255]) << 24;
}

// Fails only when the state command fails. A pair that PartitionKindFromState does not know leaves
// the kind unchanged and still returns true.
bool UpdatePartitionKind(DeviceLink& link) {
  uint8_t answer[4] = {};
  if (!GetDeviceState(link, answer)) return false;
  if (const auto kind = PartitionKindFromState(answer[0], answer[1])) link.partitionKind = *kind;
  return true;
}

// busy is forced to 1 only around the query and restored whatever the outcome. The answer is
// zeroed first, so loggedIn is false unless the answer's first byte is 0xAA.
bool ReadLoggedIn(RidgeonState& state, bool& loggedIn) {
  const int32_t savedBusy = state.busy;
  state.busy = 1;
  uint8_t answer[4] = {};
  const bool ok = GetLoginState(state.link, answer);
  state.busy = savedBusy;
  loggedIn = answer[0] == 0xAA;
  return ok;
}

bool ContainsLetter(const char* letters, int count, char letter) {
  return std::find(letters, letters + std::max(count, 0), letter) != letters + std::max(count, 0);
}

// A selection past the end is redone through SelectAfterDiscovery. For example, count 2, selected
// 5 and no chosen device give selected 1.
DeviceResult CheckSelectedRecord(RidgeonState& state) {
  if (state.devices.count == 0) return DeviceResult::NoDevice;
  if (state.devices.selected >= state.devices.count) state.devices.SelectAfterDiscovery(state.devices.count);
  if (state.devices.records[state.devices.selected].secondCount <= 0) return DeviceResult::NotSettled;
  return DeviceResult::Ok;
}

// Relies on CheckSelectedRecord having ensured secondCount > 0.
DeviceResult FinishOpen(RidgeonState& state, const DeviceRecord& record) {
  state.deviceLetter = record.secondLetters[0];
  state.link.partitionKind = record.kind;
  // The rest of the open needs the sensor powered.
  return SetSensorPower(state.link, true) ? DeviceResult::Ok : DeviceResult::CommandFailed;
}

bool RefreshWindowsFamily(DeviceLink& link) {
  link.windows = WindowsFamilyOf(CurrentPlatform().system.Version());
  return link.windows != WindowsFamily::Unsupported;
}

// On NT-family systems, AutoRun is written to 1 only when it exists and is 0; a missing value is
// left alone. On the ASPI family, NoDriveTypeAutoRun is written whenever it is missing or differs
// from the four bytes given.
void AdjustAutorunSettings(const DeviceLink& link) {
  auto& registry = CurrentPlatform().registry;
  if (IsNtFamily(link.windows)) {
    const char* key = "SYSTEM\\CurrentControlSet\\Services\\Cdrom";
    const auto value = registry.ReadDword(platform::RegistryRoot::LocalMachine, key, "AutoRun");
    if (value && *value == 0) registry.WriteDword(platform::RegistryRoot::LocalMachine, key, "AutoRun", 1);
  } else if (IsAspiFamily(link.windows)) {
    const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
    const std::vector<uint8_t> wanted = {0x95, 0x00, 0x00, 0x00};
    const auto value = registry.ReadBinary(platform::RegistryRoot::CurrentUser, key, "NoDriveTypeAutoRun");
    if (!value || *value != wanted)
      registry.WriteBinary(platform::RegistryRoot::CurrentUser, key, "NoDriveTypeAutoRun", wanted);
  }
}

// Kind 1 while logged out skips serials on every pass. Kinds 0 and 3 while logged out skip them
// only after the first pass. While logged in, serials are always read. With no serials, whether
// skipped or none found, the loop matches the CD-ROM label and stops at the first match.
LetterSearch AssignLetters(RidgeonState& state, uint32_t lba, bool firstPass, const std::string& label,
                           bool loggedIn) {
  DeviceLink& link = state.link;
  std::vector<uint32_t> serials;
  // While logged out the second side is the CD-ROM, found by its label. Once
  // logged in it is the Security disk, found by its serials on every kind:
  // otherwise a device of kind 0 or 3 would have no second letter then, and
  // the user-mode and ASPI paths could not open it to log out.
  const bool skipSerials =
      ((link.partitionKind == 0 || link.partitionKind == 3) && !firstPass && !loggedIn) ||
      (link.partitionKind == 1 && !loggedIn);
  if (!skipSerials) {
    const SectorReader read = [&link](uint32_t sectorLba) -> std::optional<Sector> {
      Sector sector(512);
      if (!ReadSectors(link, sectorLba, 1, sector.data())) return std::nullopt;
      return sector;
    };
    if (!CollectSerials(lba, read, serials)) return LetterSearch::SerialsUnreadable;
  }
  auto& storage = CurrentPlatform().storage;
  const uint32_t drives = storage.LogicalDrives();
  // Bit n of the drive mask stands for letter 'A' + n; A and B are never examined.
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    if (!(drives & (1u << (letter - 'A')))) continue;
    const DriveType type = storage.GetDriveType(Root(letter));
    const auto volume = storage.GetVolumeInformation(Root(letter));
    // Every matching fixed or removable volume is added, and the search continues. The first
    // failing AddLetter ends the search with its result.
    if (!serials.empty()) {
      if ((type == DriveType::Fixed || type == DriveType::Removable) && volume &&
          std::find(serials.begin(), serials.end(), volume->serial) != serials.end()) {
        if (const LetterSearch added = AddLetter(state, letter, firstPass); added != LetterSearch::Done) return added;
      }
    } else if (type == DriveType::CdRom && volume && volume->label == label) {
      return AddLetter(state, letter, firstPass);
    }
  }
  return LetterSearch::Done;
}

// An unsupported Windows or a refused start ends the open before any registry or device work.
// Letter counts are cleared right after binding, so discovery rebuilds each list rather than
// appending to stale ones.
DeviceResult OpenSensor(RidgeonState& state) {
  DeviceLink& link = state.link;
  if (state.unsupportedWindows || !RefreshWindowsFamily(link)) return DeviceResult::UnsupportedWindows;
  if (state.startRefused) return DeviceResult::CommandFailed;
  AdjustAutorunSettings(link);
  const Carrier& carrier = CarrierOf(link.carrier);
  if (state.openPurpose == kOpenDiscover) {
    if (const DeviceResult bound = carrier.Bind(state); bound != DeviceResult::Ok) return bound;
    state.devices.ClearLetterCounts();
  }
  // A failed open here, or a failed calibration below, closes the session before the failure is
  // returned.
  if (const DeviceResult opened = carrier.Open(state); opened != DeviceResult::Ok) {
    CloseSession();
    return opened;
  }
  switch (state.openPurpose) {
    case kOpenDiscover:
    case kOpenReselect: {
      const DeviceResult calibrated = DetectAndCalibrateSensor(state);
      if (calibrated != DeviceResult::Ok) {
        CloseSession();
        return calibrated;
      }
      // opened is set and the capture ended only after calibration succeeds. FullSpeedLink is
      // reported only for a hub-port link whose fullSpeed is 1.
      link.opened = 1;
      EndCapture();
      return link.carrier == CarrierKind::HubPort && state.fullSpeed == 1 ? DeviceResult::FullSpeedLink
                                                                           : DeviceResult::Ok;
    }
    // A capture session stays open: the capture exports load the registers
    // and start the engine themselves.
    default:
      return DeviceResult::Ok;
  }
}

}  // namespace kvr::device

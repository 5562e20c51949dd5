#include "device_discovery.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "sdk/device/capture/sensor_setup.h"
#include "sdk/device/session.h"
#include "sdk/device/transport/device_commands.h"
#include "volume_serials.h"

namespace kvr::device {
namespace {

using platform::CurrentPlatform;
using platform::DriveType;
using platform::Handle;
using platform::kInvalidHandle;
using platform::kNullHandle;

constexpr uint32_t kIdentitySector = 102144;
constexpr uint32_t kIdentitySectorCopy = 102160;
constexpr uint32_t kPublicDiskStart = 307200;
constexpr uint32_t kFirstAreaStart = 102400;

std::string VolumePath(char letter) { return std::string("\\\\.\\") + letter + ":"; }
std::string Root(char letter) { return std::string(1, letter) + ":\\"; }

Handle OpenVolume(char letter) {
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

bool UpdatePartitionKind(DeviceLink& link) {
  uint8_t answer[4] = {};
  if (!GetDeviceState(link, answer)) return false;
  if (const auto kind = PartitionKindFromState(answer[0], answer[1])) link.partitionKind = *kind;
  return true;
}

// The login state read during discovery must not open a session of its own.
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

// Adds a letter to the record of its device; a letter already listed is not
// listed twice (several units of one device lead to the same volumes).
int AddLetter(RidgeonState& state, char letter, bool firstPass) {
  DeviceLink& link = state.link;
  std::array<uint8_t, 16> id{};
  if (!ReadDeviceId(link, id)) return -3;
  const bool firstList = firstPass && link.partitionKind != 1 && link.partitionKind != 2;
  DeviceRecord* record = state.devices.FindOrAdd(id, link.partitionKind);
  if (!record) return 1;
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
  return 1;
}

// Powers the sensor on for the open session; the rest of the open needs it.
int PowerOn(DeviceLink& link) { return SetSensorPower(link, true) ? 1 : -3; }

int FinishOpenOfRecord(RidgeonState& state, const DeviceRecord& record, bool threeBitFromInquiry,
                       const uint8_t* inquiry) {
  DeviceLink& link = state.link;
  if (threeBitFromInquiry) link.threeBitPixels = inquiry[39] == '6' ? 1 : 0;
  state.deviceLetter = record.secondLetters[0];
  link.partitionKind = record.kind;
  return PowerOn(link);
}

int ScsiDiscover(RidgeonState& state) {
  DeviceLink& link = state.link;
  auto& storage = CurrentPlatform().storage;
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    const Handle volume = OpenVolume(letter);
    if (volume == kInvalidHandle || volume == kNullHandle) continue;
    link.handle = volume;
    uint8_t inquiry[80] = {};
    int failure = 0;
    if (Inquiry(link, inquiry) && IsBridge(inquiry)) {
      std::array<uint8_t, 16> id{};
      if (!Inquiry(link, inquiry) || !ReadDeviceId(link, id) || !UpdatePartitionKind(link)) {
        failure = -3;
      } else {
        const bool firstList = link.partitionKind != 1 && link.partitionKind != 2 && inquiry[42] != 0;
        if (DeviceRecord* record = state.devices.FindOrAdd(id, link.partitionKind)) {
          if (firstList ? !ContainsLetter(record->firstLetters.data(), record->firstCount, letter)
                        : !ContainsLetter(record->secondLetters.data(), record->secondCount, letter))
            firstList ? record->AddFirst(letter) : record->AddSecond(letter);
        }
      }
    }
    storage.CloseHandle(volume);
    link.handle = kNullHandle;
    if (failure) return failure;
  }
  return 1;
}

int SelectedRecordCheck(RidgeonState& state) {
  if (state.devices.count == 0) return -13;
  if (state.devices.selected >= state.devices.count) state.devices.SelectAfterDiscovery(state.devices.count);
  if (state.devices.records[state.devices.selected].secondCount <= 0) return -9;
  return 1;
}

int OpenScsi(RidgeonState& state) {
  if (state.openPurpose == kOpenDiscover) {
    state.devices.count = 0;
    if (const int result = ScsiDiscover(state); result != 1) return result;
    state.devices.SelectAfterDiscovery(state.devices.count);
  }
  if (const int check = SelectedRecordCheck(state); check != 1) return check;
  const DeviceRecord& record = state.devices.records[state.devices.selected];
  DeviceLink& link = state.link;
  link.handle = OpenVolume(record.secondLetters[0]);
  if (link.handle == kInvalidHandle) {
    link.handle = kNullHandle;
    return -13;
  }
  state.sessionOpen = true;
  uint8_t inquiry[80] = {};
  if (!Inquiry(link, inquiry)) return -13;
  return FinishOpenOfRecord(state, record, true, inquiry);
}

int AspiDiscover(RidgeonState& state) {
  DeviceLink& link = state.link;
  const uint32_t info = state.modules.getAspiSupportInfo();
  if (((info >> 8) & 0xFF) != platform::aspi::kStatusCompleted) return -999;
  const int adapters = info & 0xFF;
  for (int adapter = 0; adapter < adapters; ++adapter)
    for (int target = 0; target < 8; ++target) {
      link.aspiHostAdapter = static_cast<uint8_t>(adapter);
      link.aspiTarget = static_cast<uint8_t>(target);
      uint8_t inquiry[80] = {};
      if (!Inquiry(link, inquiry) || !IsBridge(inquiry)) continue;
      if (!Inquiry(link, inquiry) || !UpdatePartitionKind(link)) return -3;
      bool loggedIn = false;
      if (!ReadLoggedIn(state, loggedIn)) return -3;
      int result = 1;
      int failure = -61;
      if (inquiry[42] != 0) {
        result = AssignLetters(state, kPublicDiskStart, true, state.cdromLabel, loggedIn);
      } else {
        uint32_t secondStart = kFirstAreaStart;
        if (loggedIn) {
          uint8_t sector[512];
          if (!ReadIdentitySector(link, sector)) return -3;
          secondStart = sector[252] | sector[253] << 8 | sector[254] << 16 | uint32_t(sector[255]) << 24;
        } else {
          failure = -62;
        }
        result = AssignLetters(state, secondStart, false, state.cdromLabel, loggedIn);
        if (result == 1 && link.win98)
          result = AssignLetters(state, kPublicDiskStart, true, state.cdromLabel, loggedIn);
      }
      if (result == -3) return -3;
      if (result != 1) return failure;
    }
  return 1;
}

int OpenAspi(RidgeonState& state) {
  if (state.openPurpose == kOpenDiscover) {
    state.devices.count = 0;
    if (const int result = AspiDiscover(state); result != 1) return result;
    state.devices.SelectAfterDiscovery(state.devices.count);
  }
  if (const int check = SelectedRecordCheck(state); check != 1) return check;
  const DeviceRecord& record = state.devices.records[state.devices.selected];
  DeviceLink& link = state.link;
  link.aspiHostAdapter = record.secondAspi[0];
  link.aspiTarget = record.secondAspi[1];
  state.sessionOpen = true;
  uint8_t inquiry[80] = {};
  if (!Inquiry(link, inquiry)) return -13;
  // ASPI has no handle; the session is the powered sensor.
  return FinishOpenOfRecord(state, record, true, inquiry);
}

int OpenUserMode(RidgeonState& state) {
  DeviceLink& link = state.link;
  auto& system = CurrentPlatform().system;
  const bool discover = state.openPurpose == kOpenDiscover;
  uint8_t count = 0, port = 0;
  Handle hub = kInvalidHandle;
  if (discover) {
    // Drives still arriving would make the letter search wrong.
    const uint32_t before = CurrentPlatform().storage.LogicalDrives();
    system.Sleep(1000);
    if (CurrentPlatform().storage.LogicalDrives() != before) return -9;
    hub = state.modules.openDeviceN(&count, &port, 2, 100);
  } else {
    hub = state.modules.openDeviceN(&count, &port, 2, state.devices.selected);
  }
  if (hub == kInvalidHandle || hub == kNullHandle || count == 0) {
    system.DebugOutput("KVROpenDeviceN");
    return -13;
  }
  link.handle = hub;
  link.hubPort = port;
  state.sessionOpen = true;
  if (discover) {
    state.devices.SelectAfterDiscovery(count);
    uint8_t descriptor[32] = {};
    if (!GetConfigDescriptor(link, descriptor)) return -3;
    if (descriptor[22] == 64) state.fullSpeed = 1;
  }
  if (discover || state.openPurpose == kOpenReselect) {
    uint8_t sector[512];
    if (!ReadIdentitySector(link, sector) || !UpdatePartitionKind(link)) return -3;
    link.threeBitPixels = sector[48] == 6 ? 1 : 0;
    const int savedCount = state.devices.count;
    state.devices.count = 0;
    state.devices.records[0].firstCount = 0;
    state.devices.records[0].secondCount = 0;
    bool loggedIn = false;
    if (!ReadLoggedIn(state, loggedIn)) return -3;
    int result = AssignLetters(state, kPublicDiskStart, true, state.cdromLabel, loggedIn);
    if (result == -3) return -3;
    if (result != 1) return -62;
    const uint32_t secondStart =
        loggedIn ? (sector[252] | sector[253] << 8 | sector[254] << 16 | uint32_t(sector[255]) << 24) : kFirstAreaStart;
    result = AssignLetters(state, secondStart, false, state.cdromLabel, loggedIn);
    if (result == -3) return -3;
    if (result != 1) return -61;
    state.devices.count = std::max(savedCount, state.devices.count);
    if (state.devices.records[0].secondCount <= 0) return -9;
  }
  const DeviceRecord& record = state.devices.records[0];
  state.deviceLetter = record.secondLetters[0];
  link.partitionKind = record.kind;
  return PowerOn(link);
}

}  // namespace

bool RefreshOsFlags(DeviceLink& link) {
  const platform::WindowsVersion version = CurrentPlatform().system.Version();
  link.nt6 = version.major == 6;
  link.nt5 = version.major == 5;
  link.win2000 = version.major == 5 && version.minor == 0;
  link.xp = version.major == 5 && (version.minor == 1 || version.minor == 2);
  link.xpSp2 = link.xp && version.servicePack.size() > 13 && version.servicePack[13] == '2';
  link.aspi = version.major == 4 && version.minor != 0;
  link.win98 = version.major == 4 && version.minor == 10;
  link.winMe = version.major == 4 && version.minor == 90;
  return link.nt5 || link.nt6 || link.aspi;
}

void AdjustAutorunSettings(const DeviceLink& link) {
  auto& registry = CurrentPlatform().registry;
  if (link.nt5 || link.nt6) {
    const char* key = "SYSTEM\\CurrentControlSet\\Services\\Cdrom";
    const auto value = registry.ReadDword(platform::RegistryRoot::LocalMachine, key, "AutoRun");
    if (value && *value == 0) registry.WriteDword(platform::RegistryRoot::LocalMachine, key, "AutoRun", 1);
  } else if (link.aspi) {
    const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
    const std::vector<uint8_t> wanted = {0x95, 0x00, 0x00, 0x00};
    const auto value = registry.ReadBinary(platform::RegistryRoot::CurrentUser, key, "NoDriveTypeAutoRun");
    if (!value || *value != wanted)
      registry.WriteBinary(platform::RegistryRoot::CurrentUser, key, "NoDriveTypeAutoRun", wanted);
  }
}

int BindCarrier(RidgeonState& state) {
  auto& modules = CurrentPlatform().modules;
  CarrierModules& m = state.modules;
  if (state.link.aspi) {
    if (m.aspiModule == kNullHandle) return -8;
    m.getAspiSupportInfo = reinterpret_cast<platform::aspi::GetSupportInfoFunction>(
        modules.BindByName(m.aspiModule, platform::aspi::kGetSupportInfoName));
    m.sendAspiCommand = reinterpret_cast<platform::aspi::SendCommandFunction>(
        modules.BindByName(m.aspiModule, platform::aspi::kSendCommandName));
    if (!m.getAspiSupportInfo || !m.sendAspiCommand) return -8;
  } else {
    if (m.kvrusbModule == kNullHandle) return -7;
    m.getDevicePath =
        reinterpret_cast<kvrusb::GetDevicePathFunction>(modules.BindByName(m.kvrusbModule, "GetDevicePath"));
    m.openDevice = reinterpret_cast<kvrusb::OpenDeviceFunction>(modules.BindByName(m.kvrusbModule, "OpenDevice"));
    m.unPlugUsbDevice =
        reinterpret_cast<kvrusb::UnPlugUsbDeviceFunction>(modules.BindByName(m.kvrusbModule, "UnPlugUsbDevice"));
    if (!state.link.scsiPath) {
      m.openDeviceN = reinterpret_cast<kvrusb::OpenDeviceNFunction>(modules.BindByName(m.kvrusbModule, "OpenDeviceN"));
      m.userModeCmd = reinterpret_cast<kvrusb::UserModeCmdFunction>(modules.BindByName(m.kvrusbModule, "UserModeCmd"));
      m.userModeCmd2 =
          reinterpret_cast<kvrusb::UserModeCmd2Function>(modules.BindByName(m.kvrusbModule, "UserModeCmd2"));
      if (!m.openDeviceN || !m.userModeCmd) return -7;
    }
  }
  state.devices.ClearLetterCounts();
  return 1;
}

int AssignLetters(RidgeonState& state, uint32_t lba, bool firstPass, const std::string& label, bool loggedIn) {
  DeviceLink& link = state.link;
  std::vector<uint32_t> serials;
  const bool skipSerials =
      ((link.partitionKind == 0 || link.partitionKind == 3) && !firstPass) || (link.partitionKind == 1 && !loggedIn);
  if (!skipSerials) {
    const SectorReader read = [&link](uint32_t sectorLba) -> std::optional<Sector> {
      Sector sector(512);
      if (!ReadSectors(link, sectorLba, 1, sector.data())) return std::nullopt;
      return sector;
    };
    if (!CollectSerials(lba, read, serials)) return 0;
  }
  auto& storage = CurrentPlatform().storage;
  const uint32_t drives = storage.LogicalDrives();
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    if (!(drives & (1u << (letter - 'A')))) continue;
    const DriveType type = storage.GetDriveType(Root(letter));
    const auto volume = storage.GetVolumeInformation(Root(letter));
    if (!serials.empty()) {
      if ((type == DriveType::Fixed || type == DriveType::Removable) && volume &&
          std::find(serials.begin(), serials.end(), volume->serial) != serials.end()) {
        if (const int added = AddLetter(state, letter, firstPass); added != 1) return added;
      }
    } else if (type == DriveType::CdRom && volume && volume->label == label) {
      return AddLetter(state, letter, firstPass);
    }
  }
  return 1;
}

int OpenSensor(RidgeonState& state) {
  DeviceLink& link = state.link;
  if (state.unsupportedWindows || !RefreshOsFlags(link)) return -15;
  if (state.startRefused) return -3;
  AdjustAutorunSettings(link);
  if (state.openPurpose == kOpenDiscover) {
    if (const int bound = BindCarrier(state); bound != 1) return bound;
  }
  int result;
  if (link.aspi) {
    if (!state.modules.sendAspiCommand) return -8;
    result = OpenAspi(state);
  } else if (link.scsiPath) {
    result = OpenScsi(state);
  } else {
    if (!state.modules.openDeviceN) return -7;
    result = OpenUserMode(state);
  }
  if (result != 1) {
    CloseSession();
    return result;
  }
  switch (state.openPurpose) {
    case kOpenDiscover:
    case kOpenReselect: {
      const int calibrated = DetectAndCalibrateSensor(state);
      if (calibrated != 1) {
        CloseSession();
        return calibrated;
      }
      link.opened = 1;
      EndCapture();
      return !link.scsiPath && state.fullSpeed == 1 ? 2 : 1;
    }
    // A capture session stays open: the capture exports load the registers
    // and start the engine themselves.
    default:
      return 1;
  }
}

}  // namespace kvr::device

#include "mode_codes.h"

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/ui.h"
#include "sdk/device/login/expected_volumes.h"
#include "sdk/device/ridgeon_state.h"
#include "sdk/device/session.h"
#include "sdk/device/transport/device_commands.h"

namespace kvr::device {
namespace {

using platform::CurrentPlatform;
using platform::DriveType;

// A volume label never comes near this; the bound keeps an unterminated text
// from being read on and on.
constexpr size_t kLabelLimit = 64;
constexpr size_t kSerialListBytes = 84;
constexpr uint8_t kInterfaceVersion[5] = {1, 1, 1, 12, 3};

std::string DeviceRoot() { return std::string(1, Ridgeon().deviceLetter) + ":\\"; }

bool DeviceLetterIsCdRom() { return CurrentPlatform().storage.GetDriveType(DeviceRoot()) == DriveType::CdRom; }

void PutLittleEndian(uint8_t* to, uint32_t value) {
  for (int i = 0; i < 4; ++i) to[i] = uint8_t(value >> (8 * i));
}

int DeviceCapacity(int32_t* parameter) {
  RidgeonState& state = Ridgeon();
  bool openedHere = false;
  if (const DeviceResult opened = OpenForQuery(kOpenQuery, openedHere); opened != DeviceResult::Ok)
    return ToExported(opened);
  // A failed read leaves the answer zero, so the capacity reads 0 rather
  // than whatever the buffer held.
  uint8_t answer[8] = {};
  ReadCapacity(state.link, answer);
  const uint32_t lastLba = uint32_t(answer[0]) << 24 | uint32_t(answer[1]) << 16 | uint32_t(answer[2]) << 8 | answer[3];
  const uint32_t blockLength = uint32_t(answer[4]) << 24 | uint32_t(answer[5]) << 16 | uint32_t(answer[6]) << 8 | answer[7];
  const uint32_t capacity = lastLba * blockLength;
  if (parameter) {
    switch (state.link.partitionKind) {
      case 0: *parameter = int32_t(capacity); break;
      case 1: *parameter = DeviceLetterIsCdRom() ? int32_t(capacity) : 0; break;
      case 2: *parameter = 0; break;
      default: break;
    }
  }
  CloseAfterQuery(openedHere);
  return 1;
}

// Shows the device's volume in the file browser and refreshes the window,
// so that a volume which has just arrived is listed with its contents.
int OpenInFileBrowser() {
  constexpr uint16_t kRefreshKey = 0x74;  // VK_F5
  constexpr uint32_t kWindowOpensMs = 200;
  const DriveType type = CurrentPlatform().storage.GetDriveType(DeviceRoot());
  if (type != DriveType::Removable && type != DriveType::Fixed && type != DriveType::CdRom) return 0;
  CurrentPlatform().shell.OpenFolder(DeviceRoot());
  CurrentPlatform().system.Sleep(kWindowOpensMs);
  platform::CurrentUi().windows.PressKey(kRefreshKey);
  return 1;
}

int VolumeSize(int32_t* parameter) {
  const auto space = DeviceLetterIsCdRom() ? std::nullopt : CurrentPlatform().storage.GetDiskFreeSpace(DeviceRoot());
  if (!space) {
    if (parameter) *parameter = 0;
    return 0;
  }
  if (parameter) *parameter = space->totalBytes < 0x7FFFFFFF ? int32_t(space->totalBytes) : 99;
  return 1;
}

// The Public disk's serials as a count and the values; the session stays
// open for the caller's next query.
int PublicSerials(uint8_t* bytes) {
  bool openedHere = false;
  if (OpenForQuery(kOpenQuery, openedHere) != DeviceResult::Ok) return 0;
  if (!bytes) return 1;
  std::memset(bytes, 0, kSerialListBytes);
  std::vector<uint32_t> serials;
  CollectLinkSerials(Ridgeon().link, kPublicDiskLba, serials);
  const size_t fit = std::min(serials.size(), kSerialListBytes / 4 - 1);
  PutLittleEndian(bytes, uint32_t(fit));
  for (size_t i = 0; i < fit; ++i) PutLittleEndian(bytes + 4 * (i + 1), serials[i]);
  return 1;
}

int ControlState(int32_t* parameter, const uint8_t* bytes) {
  RidgeonState& state = Ridgeon();
  const int n = parameter ? *parameter : 0;
  state.devices.selected = (n >= 0 && n < state.devices.count) ? n : 0;
  bool openedHere = false;
  if (const DeviceResult opened = OpenForQuery(kOpenQuery, openedHere); opened != DeviceResult::Ok)
    return ToExported(opened);
  if (bytes && (bytes[0] == 1 || bytes[0] == 3 || bytes[0] == 4)) SetControlState(state.link, bytes[0]);
  CloseAfterQuery(openedHere);
  return 1;
}

}  // namespace

int RunModeCode(int code, int32_t* parameter, uint8_t* bytes) {
  RidgeonState& state = Ridgeon();
  switch (code) {
    case 1:
      if (parameter) state.login.patternNumber = (*parameter >= 1 && *parameter <= 20) ? *parameter : 99;
      return 1;
    case 4:
      if (parameter) state.link.partitionKind = uint8_t(*parameter);
      if (bytes) {
        const char* text = reinterpret_cast<const char*>(bytes);
        state.cdromLabel.assign(text, strnlen(text, kLabelLimit));
      }
      return 1;
    case 8:
      if (bytes) bytes[0] = state.link.partitionKind == 1 ? uint8_t(state.deviceLetter) : 0;
      return 1;
    case 13:
      return DeviceCapacity(parameter);
    case 14:
      return VolumeSize(parameter);
    case 16:
      return PublicSerials(bytes);
    case 501:
      return ControlState(parameter, bytes);
    case 522: {
      if (!IsNtFamily(state.link.windows)) return -3;
      if (parameter) state.actionAfterLogout = uint8_t(*parameter);
      return 1;
    }
    case 895:
      if (bytes) {
        cipher::AesBlock vector;
        std::memcpy(vector.data(), bytes, vector.size());
        state.cipher.initialisationVector = vector;
      }
      return 1;
    case 896:
      if (!parameter) return 0;
      // Stored even when out of range: the cipher then refuses until a valid mode is set.
      state.cipher.aesMode = uint8_t(*parameter);
      return state.cipher.aesMode < 6 ? 1 : 0;
    case 990:
      if (bytes) std::memcpy(bytes, kInterfaceVersion, sizeof kInterfaceVersion);
      return 1;
    case 15:
      return OpenInFileBrowser();
    default:
      // 3, 999 and every unknown code are accepted and do nothing.
      return 1;
  }
}

}  // namespace kvr::device

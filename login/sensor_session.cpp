#include "sensor_session.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "login/log_file.h"
#include "login/user_data_layout.h"
#include "platform/ui.h"
#include "sdk/device/exports/ridgeon_exports.h"

namespace kvr::login {
namespace {

constexpr int kSelectorHidingPattern = 1;
constexpr int kSelectorLed = 501;
constexpr int kSelectorLabelOn = 509;
constexpr int kSelectorLabelOff = 510;
constexpr int kSelectorDeviceList = 30;
constexpr int kSelectorDeviceCount = 11;
constexpr int kSelectorSelectDevice = 500;
constexpr size_t kDriveTableBytes = 28;  // two counts and at most 26 letters
constexpr uint32_t kExtractLockStepMs = 100;
constexpr uint32_t kMediaChangeStepMs = 1000;
constexpr char kNoDevice[] = "No Device";
constexpr char kRunningRecordName[] = "RunningRecord.txt";

// The text the SDK wants with the pattern and device-count selectors.
constexpr char kSelectorText[] = "DOvoru";

}  // namespace

int SwitchOnDevice(PollexProcess& process) {
  platform::Platform& platform = process.Platform();
  Log(platform, logline::kStartUpDeviceStart);
  process.WaitWhileBusy();
  while (!process.ExtractLock().Acquire(platform, kExtractLockStepMs)) KVRRX720AbortExtract();

  Log(platform, logline::kSetMode);
  process.WaitWhileBusy();
  int32_t pattern = kLoginTokenPattern;
  // A copy with its terminator: the SDK takes a writable buffer.
  uint8_t text[sizeof(kSelectorText)];
  std::copy(std::begin(kSelectorText), std::end(kSelectorText), text);
  KVRRX720SetMode(kSelectorHidingPattern, &pattern, text);

  DeviceFlags& flags = process.Flags();
  flags.deviceBusy = 1;
  Log(platform, logline::kOpenSensor);
  while (flags.mediaChanging) platform.system.Sleep(kMediaChangeStepMs);
  const int status = KVRRX720OpenSensor();
  process.Finger().openStatus = status;
  flags.deviceBusy = 0;

  Log(platform, WithStatus(logline::kOpenSensorStatus, status));
  process.ExtractLock().Release();
  return status;
}

int CheckStatus(PollexProcess&) {
  if (KVRRX720OpenSensor() >= 0) return GetLoginOutStatus();
  platform::CurrentUi().windows.MessageBox(0, kNoDevice, "", platform::box::kOk);
  return 0;
}

int GetDiskStatus(PollexProcess& process) {
  process.WaitWhileBusy();
  return GetLoginOutStatus();
}

bool GetAPRunningLetter(PollexProcess& process, char& letter) {
  std::string path = process.Platform().system.ModulePath(nullptr);
  path.erase(path.find_last_of("\\/") + 1);
  std::ifstream record(path + kRunningRecordName, std::ios::binary);
  if (!record) return false;
  // An empty file gives no letter: reporting success would hand the caller
  // whatever its buffer held.
  char first = 0;
  if (!record.get(first)) return false;
  letter = first;
  return true;
}

namespace {

// The first letter of one side of a drive table; 0 when that side has none.
char FirstPublicLetter(const uint8_t* table) { return table[0] > 0 ? char(table[2]) : 0; }
char FirstSecurityLetter(const uint8_t* table) {
  const size_t at = 2 + size_t(table[0]);
  return table[1] > 0 && at < kDriveTableBytes ? char(table[at]) : 0;
}

bool TableHoldsLetter(const uint8_t* table, char letter) {
  const size_t letters = std::min<size_t>(size_t(table[0]) + table[1], kDriveTableBytes - 2);
  return std::find(table + 2, table + 2 + letters, uint8_t(letter)) != table + 2 + letters;
}

}  // namespace

int MultiDevicesCommand(PollexProcess& process) {
  CFinger& finger = process.Finger();
  uint8_t table[kDriveTableBytes] = {};
  char running = 0;
  if (GetAPRunningLetter(process, running)) {
    process.WaitWhileBusy();
    int32_t count = 0;
    uint8_t text[sizeof(kSelectorText)];
    std::copy(std::begin(kSelectorText), std::end(kSelectorText), text);
    KVRRX720SetMode(kSelectorDeviceCount, &count, text);
    // The selection made last stays in force: the last device when none matched.
    for (int32_t index = 0; index < count; ++index) {
      process.WaitWhileBusy();
      std::fill(std::begin(table), std::end(table), uint8_t(0));
      int32_t chosen = index;
      KVRRX720SetMode(kSelectorSelectDevice, &chosen, table);
      if (TableHoldsLetter(table, running)) break;
    }
  } else {
    process.WaitWhileBusyFine();
    int32_t first = 0;
    KVRRX720SetMode(kSelectorSelectDevice, &first, table);
  }

  process.WaitWhileBusy();
  std::fill(std::begin(table), std::end(table), uint8_t(0));
  if (KVRGetDrive(table) > 0) {
    finger.securedDriveLetter = FirstSecurityLetter(table);
    finger.publicDriveLetter = FirstPublicLetter(table);
  } else {
    finger.securedDriveLetter = 'C';
  }

  finger.sessionId = process.Platform().system.CreateUuid();
  Sector stamp{};
  const std::string text = platform::UuidText(finger.sessionId);
  std::copy(text.begin(), text.end(), stamp.begin());
  process.WaitWhileBusy();
  return HiddenAreaWriteA(int(kSessionStampSector), 1, stamp.data());
}

int SetLed(PollexProcess& process, LedState state) {
  process.WaitWhileBusyFine();
  int32_t device = 0;
  uint8_t value = uint8_t(state);
  return KVRRX720SetMode(kSelectorLed, &device, &value);
}

int SetLabelTag(PollexProcess& process, bool enable) {
  process.WaitWhileBusyFine();
  int32_t device = 0;
  uint8_t unused = 0;
  return KVRRX720SetMode(enable ? kSelectorLabelOn : kSelectorLabelOff, &device, &unused);
}

bool GetDeviceNum(PollexProcess& process, uint8_t* buffer) {
  if (SwitchOnDevice(process) == 0) return false;
  process.WaitWhileBusyFine();
  int32_t first = 0;
  KVRRX720SetMode(kSelectorDeviceList, &first, buffer);
  return true;
}

}  // namespace kvr::login

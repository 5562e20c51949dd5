#include "sensor_session.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "login/log_file.h"
#include "platform/ui.h"
#include "sdk/device/exports/ridgeon_exports.h"

namespace kvr::login {
namespace {

constexpr int kSelectorHidingPattern = 1;
constexpr int kSelectorLed = 501;
constexpr int kSelectorLabelOn = 509;
constexpr int kSelectorLabelOff = 510;
constexpr int kSelectorDeviceList = 30;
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

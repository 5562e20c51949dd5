// The library's exports that need no dialog: argument checks and result codes
// here, the work in the session and record steps. None of them lets an
// exception out, and none touches the shared record of a library that could
// not join its shared sections.
#include "pollex_exports.h"

#include <algorithm>
#include <string>

#include "login/pollex_library.h"
#include "login/sensor_session.h"

namespace {

using kvr::login::CFinger;
using kvr::login::Pollex;
using kvr::login::PollexProcess;

template <typename Result, typename Work>
Result Guarded(Result onFault, Work work) {
  try {
    if (!Pollex().Attached()) return onFault;
    return work(Pollex());
  } catch (...) {
    return onFault;
  }
}

bool AnyValidFinger(const CFinger& finger) {
  return std::any_of(finger.fingers.begin(), finger.fingers.end(), [](const auto& slot) { return slot.valid != 0; });
}

}  // namespace

KVR_API(int) SwitchOnDevice() {
  return Guarded(0, [](PollexProcess& p) { return kvr::login::SwitchOnDevice(p); });
}

KVR_API(int) GetOpenSensorStatus() {
  return Guarded(0, [](PollexProcess& p) { return p.Finger().openStatus; });
}

KVR_API(int) CheckStatus() {
  return Guarded(0, [](PollexProcess& p) { return kvr::login::CheckStatus(p); });
}

KVR_API(int) GetDiskStatus() {
  return Guarded(0, [](PollexProcess& p) { return kvr::login::GetDiskStatus(p); });
}

KVR_API(int) IsExist(uint32_t event, void* data) {
  return Guarded(0, [event, data](PollexProcess& p) {
    return int(kvr::login::IsExist(p, event, static_cast<const uint8_t*>(data)));
  });
}

KVR_API(int) IsBusy() {
  return Guarded(0, [](PollexProcess& p) { return int(p.IsBusy()); });
}

KVR_API(int) FingerIsEmpty() {
  return Guarded(1, [](PollexProcess& p) { return int(!AnyValidFinger(p.Finger())); });
}

KVR_API(int) PasswordIsEmpty() {
  return Guarded(1, [](PollexProcess& p) { return int(p.Finger().passwordSet != 1); });
}

KVR_API(int) ReadUserData() {
  // True whatever the read gave: callers then look at FingerIsEmpty.
  Guarded(0, [](PollexProcess&) { return int(kvr::login::PollexUserData()->Read()); });
  return 1;
}

KVR_API(int) IsFidelan() {
  return Guarded(0, [](PollexProcess& p) { return int(p.Finger().verifyPassed); });
}

KVR_API(char) GetAPDriveLetter() {
  return Guarded(char(0), [](PollexProcess& p) { return p.Finger().securedDriveLetter; });
}

KVR_API(char) GetPubDriveLetter() {
  return Guarded(char(0), [](PollexProcess& p) { return p.Finger().publicDriveLetter; });
}

KVR_API(int) LoginFingerDisk(uint32_t timeoutMs) {
  return Guarded(0, [timeoutMs](PollexProcess& p) { return int(kvr::login::LoginFingerDisk(p, timeoutMs)); });
}

KVR_API(int) LogoutFingerDisk(uint32_t timeoutMs) {
  return Guarded(0, [timeoutMs](PollexProcess& p) { return int(kvr::login::LogoutFingerDisk(p, timeoutMs)); });
}

KVR_API(int) MultiDevicesCommand() {
  return Guarded(0, [](PollexProcess& p) { return kvr::login::MultiDevicesCommand(p); });
}

KVR_API(int) GetAPRunningLetter(char* letter) {
  if (!letter) return 0;
  return Guarded(0, [letter](PollexProcess& p) { return int(kvr::login::GetAPRunningLetter(p, *letter)); });
}

KVR_API(int) GetDeviceNum(uint8_t* buffer) {
  if (!buffer) return 0;
  return Guarded(0, [buffer](PollexProcess& p) { return int(kvr::login::GetDeviceNum(p, buffer)); });
}

KVR_API(int) TurnOffLEDDevice() {
  return Guarded(0, [](PollexProcess& p) { return kvr::login::SetLed(p, kvr::login::LedState::Off); });
}

KVR_API(int) FlashLEDDevice() {
  return Guarded(0, [](PollexProcess& p) { return kvr::login::SetLed(p, kvr::login::LedState::Flash); });
}

KVR_API(int) EnableLabelTag() {
  return Guarded(0, [](PollexProcess& p) { return kvr::login::SetLabelTag(p, true); });
}

KVR_API(int) DisableLabelTag() {
  return Guarded(0, [](PollexProcess& p) { return kvr::login::SetLabelTag(p, false); });
}

KVR_API(int) GetPublicKey(uint8_t* key) {
  if (!key) return 1;
  return Guarded(1, [key](PollexProcess& p) {
    std::copy(p.Finger().publicKey.begin(), p.Finger().publicKey.end(), key);
    return 1;
  });
}

KVR_API(int) GetWindowVersion() {
  try {
    return int(kvr::platform::CurrentPlatform().system.Version().major);
  } catch (...) {
    return 0;
  }
}

KVR_API(int) CheckNormalUser() {
  try {
    namespace access = kvr::platform::access;
    kvr::platform::StoragePort& storage = kvr::platform::CurrentPlatform().storage;
    const std::string systemDirectory = kvr::platform::CurrentPlatform().system.SystemDirectory();
    if (systemDirectory.empty()) return 1;
    const std::string volume = std::string("\\\\.\\") + systemDirectory[0] + ":";
    const kvr::platform::Handle handle = storage.OpenDevice(volume, access::kGenericRead | access::kGenericWrite,
                                                            access::kShareRead | access::kShareWrite);
    if (handle == kvr::platform::kInvalidHandle) return 1;
    storage.CloseHandle(handle);
    return 0;
  } catch (...) {
    return 1;
  }
}

KVR_API(int) CheckDevicePCRecord() { return 0; }

KVR_API(int) GetMainProcessHandle() {
  return Guarded(0, [](PollexProcess& p) { return p.Finger().mainProcessHandle; });
}

KVR_API(int) SetMainProcessHandle(int handle) {
  return Guarded(0, [handle](PollexProcess& p) {
    p.Finger().mainProcessHandle = handle;
    return int(handle != 0);
  });
}

KVR_API(int) ExitFinger() { return 1; }

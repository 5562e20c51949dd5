// The library's exports that need no dialog: argument checks and result codes
// here, the work in the session and record steps. None touches the shared
// record of a library that could not join its shared sections.
#include "pollex_exports.h"

#include <algorithm>
#include <string>

#include "common/export_guard/export_guard.h"
#include "login/pollex_library.h"
#include "login/sensor_session.h"

namespace {

using kvr::GuardExport;
using kvr::login::CFinger;
using kvr::login::Pollex;
using kvr::login::PollexProcess;

// The process's library state; a library that could not join its shared
// sections answers with the export's failure result.
PollexProcess& Attached() {
  // Throwing lets every export share this one check; the refusal leaves through GuardExport
  // instead of a return value, so code after a call to Attached runs only in an attached library.
  if (!Pollex().Attached()) throw kvr::ExportRefused{};
  return Pollex();
}

// A slot counts when its valid byte is nonzero, not only when it is 1; with no such slot, as in an
// all-zero record, the answer is false.
bool AnyValidFinger(const CFinger& finger) {
  return std::any_of(finger.fingers.begin(), finger.fingers.end(), [](const auto& slot) { return slot.valid != 0; });
}

}  // namespace

KVR_API(int) SwitchOnDevice() {
  // The second argument is the failure result: 22 exports here use 0 and the other six use 1, so,
  // for example, a failing FingerIsEmpty reads as empty.
  return GuardExport("SwitchOnDevice", 0, [] {
    PollexProcess& p = Attached();
    return kvr::login::SwitchOnDevice(p);
  });
}

KVR_API(int) GetOpenSensorStatus() {
  return GuardExport("GetOpenSensorStatus", 0, [] {
    PollexProcess& p = Attached();
    // Only the stored status is read and no device call is made, so the value is whatever the
    // shared record last received.
    return p.Finger().openStatus;
  });
}

KVR_API(int) CheckStatus() {
  return GuardExport("CheckStatus", 0, [] {
    PollexProcess& p = Attached();
    return kvr::login::CheckStatus(p);
  });
}

KVR_API(int) GetDiskStatus() {
  return GuardExport("GetDiskStatus", 0, [] {
    PollexProcess& p = Attached();
    return kvr::login::GetDiskStatus(p);
  });
}

KVR_API(int) IsExist(uint32_t event, void* data) {
  return GuardExport("IsExist", 0, [event, data] {
    PollexProcess& p = Attached();
    return int(kvr::login::IsExist(p, event, static_cast<const uint8_t*>(data)));
  });
}

KVR_API(int) IsBusy() {
  return GuardExport("IsBusy", 0, [] {
    PollexProcess& p = Attached();
    return int(p.IsBusy());
  });
}

KVR_API(int) FingerIsEmpty() {
  return GuardExport("FingerIsEmpty", 1, [] {
    PollexProcess& p = Attached();
    return int(!AnyValidFinger(p.Finger()));
  });
}

KVR_API(int) PasswordIsEmpty() {
  return GuardExport("PasswordIsEmpty", 1, [] {
    PollexProcess& p = Attached();
    // Only exactly 1 counts as set; the 0 that InitialiseSharedFinger leaves, or any other value,
    // answers 1 (empty).
    return int(p.Finger().passwordSet != 1);
  });
}

KVR_API(int) ReadUserData() {
  // True whatever the read gave: callers then look at FingerIsEmpty.
  return GuardExport("ReadUserData", 1, [] {
    // Called only for its refusal, so an unattached library fails here before any read.
    Attached();
    // The user-data object lasts for this one statement, and the result of Read is not looked at.
    kvr::login::PollexUserData()->Read();
    return 1;
  });
}

KVR_API(int) IsFidelan() {
  return GuardExport("IsFidelan", 0, [] {
    PollexProcess& p = Attached();
    return int(p.Finger().verifyPassed);
  });
}

KVR_API(char) GetAPDriveLetter() {
  return GuardExport("GetAPDriveLetter", 0, [] {
    PollexProcess& p = Attached();
    return p.Finger().securedDriveLetter;
  });
}

KVR_API(char) GetPubDriveLetter() {
  return GuardExport("GetPubDriveLetter", 0, [] {
    PollexProcess& p = Attached();
    return p.Finger().publicDriveLetter;
  });
}

KVR_API(int) LoginFingerDisk(uint32_t timeoutMs) {
  return GuardExport("LoginFingerDisk", 0, [timeoutMs] {
    PollexProcess& p = Attached();
    return int(kvr::login::LoginFingerDisk(p, timeoutMs));
  });
}

KVR_API(int) LogoutFingerDisk(uint32_t timeoutMs) {
  return GuardExport("LogoutFingerDisk", 0, [timeoutMs] {
    PollexProcess& p = Attached();
    return int(kvr::login::LogoutFingerDisk(p, timeoutMs));
  });
}

KVR_API(int) MultiDevicesCommand() {
  return GuardExport("MultiDevicesCommand", 0, [] {
    PollexProcess& p = Attached();
    return kvr::login::MultiDevicesCommand(p);
  });
}

KVR_API(int) GetAPRunningLetter(char* letter) {
  return GuardExport("GetAPRunningLetter", 0, [letter] {
    // Checked before Attached, so a null pointer answers 0 whether or not the library is attached,
    // and nothing is written.
    if (!letter) return 0;
    PollexProcess& p = Attached();
    return int(kvr::login::GetAPRunningLetter(p, *letter));
  });
}

KVR_API(int) GetDeviceNum(uint8_t* buffer) {
  return GuardExport("GetDeviceNum", 0, [buffer] {
    if (!buffer) return 0;
    PollexProcess& p = Attached();
    return int(kvr::login::GetDeviceNum(p, buffer));
  });
}

KVR_API(int) TurnOffLEDDevice() {
  return GuardExport("TurnOffLEDDevice", 0, [] {
    PollexProcess& p = Attached();
    return kvr::login::SetLed(p, kvr::login::LedState::Off);
  });
}

KVR_API(int) FlashLEDDevice() {
  return GuardExport("FlashLEDDevice", 0, [] {
    PollexProcess& p = Attached();
    return kvr::login::SetLed(p, kvr::login::LedState::Flash);
  });
}

KVR_API(int) EnableLabelTag() {
  return GuardExport("EnableLabelTag", 0, [] {
    PollexProcess& p = Attached();
    return kvr::login::SetLabelTag(p, true);
  });
}

KVR_API(int) DisableLabelTag() {
  return GuardExport("DisableLabelTag", 0, [] {
    PollexProcess& p = Attached();
    return kvr::login::SetLabelTag(p, false);
  });
}

KVR_API(int) GetPublicKey(uint8_t* key) {
  return GuardExport("GetPublicKey", 1, [key] {
    // Every path here answers 1, the failure result included, so the key bytes are the only
    // output; a null key just skips the copy.
    if (!key) return 1;
    PollexProcess& p = Attached();
    // Copies every byte of publicKey with no length from the caller, so the buffer must hold the
    // whole array.
    std::copy(p.Finger().publicKey.begin(), p.Finger().publicKey.end(), key);
    return 1;
  });
}

KVR_API(int) GetWindowVersion() {
  // No attach check: this answers even in an unattached library, with the major version only (5 on
  // the test's XP machine).
  return GuardExport("GetWindowVersion", 0,
                     [] { return int(kvr::platform::CurrentPlatform().system.Version().major); });
}

KVR_API(int) CheckNormalUser() {
  return GuardExport("CheckNormalUser", 1, [] {
    namespace access = kvr::platform::access;
    kvr::platform::StoragePort& storage = kvr::platform::CurrentPlatform().storage;
    const std::string systemDirectory = kvr::platform::CurrentPlatform().system.SystemDirectory();
    // Without a system directory there is no volume to try, and the answer is 1, the same as a
    // refused open.
    if (systemDirectory.empty()) return 1;
    // Built from the directory's first character: "C:\WINDOWS" gives \\.\C:, the raw volume.
    const std::string volume = std::string("\\\\.\\") + systemDirectory[0] + ":";
    const kvr::platform::Handle handle = storage.OpenDevice(volume, access::kGenericRead | access::kGenericWrite,
                                                            access::kShareRead | access::kShareWrite);
    // A refused read-write open is taken as a normal user (1); a successful one answers 0.
    if (handle == kvr::platform::kInvalidHandle) return 1;
    // Only whether the open worked matters, so the handle is closed at once.
    storage.CloseHandle(handle);
    return 0;
  });
}

KVR_API(int) CheckDevicePCRecord() {
  return GuardExport("CheckDevicePCRecord", 0, [] { return 0; });
}

KVR_API(int) GetMainProcessHandle() {
  return GuardExport("GetMainProcessHandle", 0, [] {
    PollexProcess& p = Attached();
    return p.Finger().mainProcessHandle;
  });
}

KVR_API(int) SetMainProcessHandle(int handle) {
  return GuardExport("SetMainProcessHandle", 0, [handle] {
    PollexProcess& p = Attached();
    p.Finger().mainProcessHandle = handle;
    // The value is stored even when it is 0, but 0 answers 0 and any other value answers 1.
    return int(handle != 0);
  });
}

KVR_API(int) ExitFinger() {
  // Answers 1 with no attach check and without touching the record.
  return GuardExport("ExitFinger", 1, [] { return 1; });
}

/*
 * Logs the device in and out through the shared session in Ridgeon(). Each side reads the expected
 * volume serials, turns the sensor off and runs the media change toward the Security disk or the
 * CD-ROM. Login then waits for the expected volumes to appear; afterwards both sides forget the
 * session. LoginStatus opens the session only for the length of one state query. After a
 * successful logout on NT families, a configured action may dismount the device's volume or unplug
 * the device.
 */
#include "login_flow.h"

#include <string>

#include "hidden_waits.h"
#include "media_change.h"
#include "platform/platform.h"
#include "sdk/device/session.h"
#include "sdk/device/transport/device_commands.h"

namespace kvr::device {
namespace {

using platform::CurrentPlatform;

// This id is passed to the unplug routine and written to debug output.
constexpr const char* kHardwareId = "USB\\VID_152D&PID_2339";
// Both action codes are above 10, which Logout requires before acting on either.
constexpr int kDismount = 11;
constexpr int kUnplug = 22;

// The media change's worker already closed the handle and the sensor is off.
void ForgetSession() {
  RidgeonState& state = Ridgeon();
  // Clearing the handle, the open flag and busy makes the next command open a new session.
  if (state.link.handle != platform::kNullHandle) CurrentPlatform().storage.CloseHandle(state.link.handle);
  state.link.handle = platform::kNullHandle;
  state.sessionOpen = false;
  state.busy = 0;
}

DeviceResult OpenForMediaChange() {
  // openedHere is not used, so the session stays open for the media change that follows.
  bool openedHere = false;
  return OpenForQuery(kOpenQuery, openedHere);
}

void Dismount(char letter) {
  namespace a = platform::access;
  auto& storage = CurrentPlatform().storage;
  // Builds the form "\\.\X:", which opens the volume itself rather than its root folder.
  const std::string path = std::string("\\\\.\\") + letter + ":";
  const platform::Handle volume =
      storage.OpenDevice(path, a::kGenericRead | a::kGenericWrite, a::kShareRead | a::kShareWrite);
  // If the open fails, the dismount is skipped without any report.
  if (volume == platform::kNullHandle) return;
  uint32_t returned = 0;
  // The result of the dismount is not checked.
  storage.DeviceIoControl(volume, platform::kFsctlDismountVolume, nullptr, 0, nullptr, 0, &returned);
  storage.CloseHandle(volume);
}

void Unplug(RidgeonState& state) {
  // The pause happens even when no unplug routine is loaded.
  WaitBeforeUnplug(state.fullSpeed == 1);
  const auto unplug = state.modules.unPlugUsbDevice;
  if (!unplug) return;
  // Failing three times is not reported: the device stays usable as it is.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (unplug(kHardwareId)) return;
    // There are at most three calls, each failure followed by 500 ms, so a full failure costs 1500
    // ms.
    CurrentPlatform().system.Sleep(500);
  }
}

void ActAfterLogout(RidgeonState& state) {
  const DeviceLink& link = state.link;
  // A dismount is done only on Windows XP SP2.
  if (state.actionAfterLogout == kDismount && link.windows == WindowsFamily::WindowsXpSp2) Dismount(state.deviceLetter);
  if (state.actionAfterLogout == kUnplug) Unplug(state);
}

}  // namespace

LoginStatusAnswer LoginStatus() {
  bool openedHere = false;
  // An open error is returned together with LoggedOut.
  if (const DeviceResult opened = OpenForQuery(kOpenQuery, openedHere); opened != DeviceResult::Ok)
    return {opened, LoginState::LoggedOut};
  uint8_t answer[4] = {};
  const bool ok = GetLoginState(Ridgeon().link, answer);
  // The session is closed only if this call opened it.
  CloseAfterQuery(openedHere);
  if (!ok) return {DeviceResult::CommandFailed, LoginState::LoggedOut};
  // Only 0xAA in both of the first two bytes means logged in.
  return {DeviceResult::Ok, answer[0] == 0xAA && answer[1] == 0xAA ? LoginState::LoggedIn : LoginState::LoggedOut};
}

DeviceResult Login() {
  // When already logged in, the call returns Ok with no media change. A failed status read falls
  // through to a full login.
  if (const auto status = LoginStatus(); status.result == DeviceResult::Ok && status.state == LoginState::LoggedIn)
    return DeviceResult::Ok;
  RidgeonState& state = Ridgeon();
  // Only busy == 1 is refused.
  if (state.busy == 1) return DeviceResult::Busy;
  if (const DeviceResult opened = OpenForMediaChange(); opened != DeviceResult::Ok) return opened;
  DeviceLink& link = state.link;
  ExpectedVolumes expected;
  if (!ExpectedAfterLogin(link, expected)) {
    // The session just opened is closed again when the serials cannot be read.
    CloseSession();
    return DeviceResult::CommandFailed;
  }
  const uint32_t waitTime = LoginWaitTime(link);
  if (!SetSensorPower(link, false)) return DeviceResult::CommandFailed;
  // The wait time read from the device is handed to the media change.
  const int changed = RunMediaChange(kTowardSecurityDisk, waitTime);
  // Windows 2000 before service pack 4 does not bring the Public disk back
  // in time, so only the Security disk is waited for there.
  const bool early2000 = link.windows == WindowsFamily::Windows2000 && ServicePackNumber(CurrentPlatform().system.Version()) < 4;
  // The wait's result is ignored; the return value depends only on the media change.
  WaitForExpectedVolumes(expected, state.cdromLabel, !early2000);
  ForgetSession();
  return changed ? DeviceResult::Ok : DeviceResult::CommandFailed;
}

DeviceResult Logout() {
  RidgeonState& state = Ridgeon();
  if (state.busy == 1) return DeviceResult::Busy;
  if (const DeviceResult opened = OpenForMediaChange(); opened != DeviceResult::Ok) return opened;
  DeviceLink& link = state.link;
  ExpectedVolumes expected;
  if (!ExpectedAfterLogout(link, expected)) {
    CloseSession();
    return DeviceResult::CommandFailed;
  }
  const uint32_t waitTime = LoginWaitTime(link);
  if (!SetSensorPower(link, false)) return DeviceResult::CommandFailed;
  const int changed = RunMediaChange(kTowardCdRom, waitTime);
  ForgetSession();
  auto& system = CurrentPlatform().system;
  if (!changed) {
    system.DebugOutput("Media change to CDROM ERROR !!!");
    return DeviceResult::CommandFailed;
  }
  // The after-logout action runs only on NT families and only for codes above 10.
  if (state.actionAfterLogout > 10 && IsNtFamily(link.windows)) {
    system.DebugOutput(kHardwareId);
    ActAfterLogout(state);
  }
  return DeviceResult::Ok;
}

}  // namespace kvr::device

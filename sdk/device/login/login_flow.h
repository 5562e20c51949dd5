// Logging in and out: the device shows its Security disk or its CD-ROM side,
// and the caller's thread waits until the system has the expected volumes.
#pragma once

#include "sdk/device/device_result.h"

namespace kvr::device {

enum class LoginState { LoggedIn = 1, LoggedOut = 2 };

// Whether the device shows its Security disk; CommandFailed when the state
// cannot be read, or the open's error. Opens and closes a session unless one
// is open.
struct LoginStatusAnswer {
  DeviceResult result;
  LoginState state;
};
LoginStatusAnswer LoginStatus();

// Ok; Busy; CommandFailed when a command or the media change failed; an open's error.
DeviceResult Login();
DeviceResult Logout();

}  // namespace kvr::device

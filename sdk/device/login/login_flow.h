// Logging in and out: the device shows its Security disk or its CD-ROM side,
// and the caller's thread waits until the system has the expected volumes.
#pragma once

namespace kvr::device {

// 1 logged in, 2 logged out, -3 when the state cannot be read; opens and
// closes a session unless one is open.
int LoginStatus();

// 1 done; -1 busy; -3 a command or the media change failed; an open's error.
int Login();
int Logout();

}  // namespace kvr::device

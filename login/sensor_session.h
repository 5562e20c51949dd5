// The sensor session over Ridgeon: switching the sensor on, the disk's
// status, LED and label control, the device count.
#pragma once

#include <cstdint>
#include <functional>

#include "login/pollex_process.h"

namespace kvr::login {

// Opens the sensor, first stopping a capture this process runs; keeps and
// returns the open status.
int SwitchOnDevice(PollexProcess& process);

// The login state of the Security disk (1 in, 2 out); with no device, says
// "No Device" in a message box and answers 0.
int CheckStatus(PollexProcess& process);
int GetDiskStatus(PollexProcess& process);

// The drive letter the host program runs from, as the first byte of
// "RunningRecord.txt" beside the host's executable; false (and `letter`
// unchanged) without that file or byte.
bool GetAPRunningLetter(PollexProcess& process, char& letter);

// Chooses the device the host runs from (the first when the host's letter is
// unknown), keeps its drive letters, and stamps it with a new session id in
// its hidden sector 24; the result of that write.
int MultiDevicesCommand(PollexProcess& process);

enum class LedState : uint8_t { Flash = 1, Off = 3, Suspend = 4 };
int SetLed(PollexProcess& process, LedState state);
int SetLabelTag(PollexProcess& process, bool enable);

// Switches the sensor on and asks for the device list into `buffer`; false
// when the sensor did not open.
bool GetDeviceNum(PollexProcess& process, uint8_t* buffer);

// One sweep into the probe: true when a feature came, and then the probe is
// valid and the preview shows the sweep; otherwise the probe is unchanged.
bool CaptureProbe(PollexProcess& process);
// Stops a capture running in this process; nothing when none runs.
void AbortCapture(PollexProcess& process);

// Unlocks the Security disk with the token of a fresh capture; with a time-out
// it also waits for the disk to appear. Afterwards the Security letter is
// that of the device stamped by MultiDevicesCommand. True when the device
// took the login command.
bool LoginFingerDisk(PollexProcess& process, uint32_t timeoutMs);
// Locks the Security disk; with a time-out it waits for the logged-out state.
bool LogoutFingerDisk(PollexProcess& process, uint32_t timeoutMs);

// The host's device-change test, with WM_DEVICECHANGE's event code and data
// (0 and none: is the device present?). A volume-removal notice for the
// Security letter counts as the device leaving, except within 10 s of a
// login, when the volumes change anyway: then a check on a thread of its own
// ends the owner thread's message loop only if the device is really gone.
bool IsExist(PollexProcess& process, uint32_t event, const uint8_t* data);

// Opens the sensor again while it answers "not ready yet" (-9), a bounded
// number of times with a short pause between tries; the last answer.
int OpenWhileNotReady(platform::SystemPort& system, const std::function<int()>& open);
inline constexpr int kNotReadyTries = 20;
inline constexpr uint32_t kNotReadyPauseMs = 50;
inline constexpr int kOpenNotReady = -9;

}  // namespace kvr::login

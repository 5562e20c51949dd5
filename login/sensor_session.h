// The sensor session over Ridgeon: switching the sensor on, the disk's
// status, LED and label control, the device count.
#pragma once

#include <cstdint>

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

}  // namespace kvr::login

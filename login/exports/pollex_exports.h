// SensorPollex's exported functions (standard-call, undecorated; exported by
// name through SensorPollex.def).
#pragma once

#include <cstdint>

#include "common/kvr_export.h"

KVR_API(int) SwitchOnDevice();
KVR_API(int) GetOpenSensorStatus();
KVR_API(int) CheckStatus();
KVR_API(int) GetDiskStatus();
KVR_API(int) IsExist(uint32_t event, void* data);
KVR_API(int) IsBusy();
KVR_API(int) FingerIsEmpty();
KVR_API(int) PasswordIsEmpty();
// Answers 1 even when the read fails; the empty checks tell what it found.
KVR_API(int) ReadUserData();
KVR_API(int) IsFidelan();
KVR_API(int) LoginFingerDisk(uint32_t timeoutMs);
KVR_API(int) LogoutFingerDisk(uint32_t timeoutMs);
KVR_API(int) MultiDevicesCommand();
// Drive letters come back as a char, '\0' on failure.
KVR_API(char) GetAPDriveLetter();
KVR_API(char) GetPubDriveLetter();
// letter must point at one writable char; null answers 0.
KVR_API(int) GetAPRunningLetter(char* letter);
KVR_API(int) GetDeviceNum(uint8_t* buffer);
KVR_API(int) TurnOffLEDDevice();
KVR_API(int) FlashLEDDevice();
KVR_API(int) EnableLabelTag();
KVR_API(int) DisableLabelTag();
// key must hold the whole public key; the answer is always 1.
KVR_API(int) GetPublicKey(uint8_t* key);
KVR_API(int) GetWindowVersion();
KVR_API(int) CheckNormalUser();
KVR_API(int) CheckDevicePCRecord();
KVR_API(int) GetMainProcessHandle();
// Any value is stored; the answer is 0 only for 0.
KVR_API(int) SetMainProcessHandle(int handle);
KVR_API(int) ExitFinger();

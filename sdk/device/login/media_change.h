// Switching the device between its CD-ROM side and its Security disk: the
// command runs on a worker thread while a small busy dialog keeps the
// caller's messages flowing, and a watcher closes the warning some Windows
// versions show when the old volumes vanish under them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ports/system_port.h"
#include "sdk/device/ridgeon_state.h"

namespace kvr::device {

enum MediaDirection : int { kTowardSecurityDisk = 0, kTowardCdRom = 1 };

inline constexpr int kMediaChangeDialogId = 1001;
inline constexpr int kBusyPictureId = 1013;
inline constexpr uint32_t kMinimumDisplayMs = 4500;

// How long login and logout let the system re-enumerate the volumes.
uint32_t LoginWaitTime(const DeviceLink& link);
// The dialog's own rule on top: XP, 98 and Vista always wait 3000 ms.
uint32_t MediaChangeWaitTime(const DeviceLink& link, uint32_t requested);

// The unsafe-removal warning's title on a system of that default language.
std::string UnsafeRemovalTitle(uint16_t languageId, bool windows2000);

// Sends the media mode for `direction` on the open session, whose handle the
// worker closes. Answers the command's result: 1 done, 0 failed.
int RunMediaChange(int direction, uint32_t waitTime);

// Service pack number from the version's text ("Service Pack 3" -> 3).
int ServicePackNumber(const platform::WindowsVersion& version);

}  // namespace kvr::device

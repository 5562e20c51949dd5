// The two hidden dialogs that keep the caller's messages flowing while
// Ridgeon waits: `CUserCheck` (one tick for the drive mask, or the checks
// for the volumes a login expects) and `UnPlug` (the pause before an
// unplug). Both open out of sight.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/device/login/expected_volumes.h"

namespace kvr::device {

inline constexpr int kUserCheckDialogId = 1003;
inline constexpr int kUnPlugDialogId = 101;

// `CUserCheck` mode 0: the logical-drive mask after one 1000 ms tick.
uint32_t LogicalDrivesAfterOneTick();

// `CUserCheck` mode 1: a check every 3000 ms, at most 26, then 2000 ms more.
// True when the volumes appeared.
bool WaitForExpectedVolumes(const ExpectedVolumes& expected, const std::string& cdromLabel, bool wantPublic);

// `UnPlug`: 4000 ms, 5000 ms on a full-speed link; it ends at its second tick.
void WaitBeforeUnplug(bool fullSpeed);

}  // namespace kvr::device

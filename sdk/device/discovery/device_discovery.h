// Finding the fingerprint disks, grouping their drive letters per device and
// opening the selected one, on the three carriers.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/device/ridgeon_state.h"

namespace kvr::device {

// Windows version flags of the link; false on a Windows the library does not
// support (95, NT 4, or an unknown version).
bool RefreshOsFlags(DeviceLink& link);

// The CD-ROM autorun registry settings that every open adjusts.
void AdjustAutorunSettings(const DeviceLink& link);

// Binds the carrier's exports from the loaded modules; -8 (ASPI) or -7 (KVRUSB) when missing.
int BindCarrier(RidgeonState& state);

// Drive letters of the volumes whose serials are found at `lba` (or, with
// none, the CD-ROM labelled `label`) into the device's first or second list.
// 1; 0 when the serial collection failed; -3 when the device id could not be read.
int AssignLetters(RidgeonState& state, uint32_t lba, bool firstPass, const std::string& label, bool loggedIn);

// The whole open: discovery (purpose 0), opening the selected device, and
// what the purpose asks afterwards. The result of KVRRX720OpenSensor.
int OpenSensor(RidgeonState& state);

}  // namespace kvr::device

// Opening and closing a device session: the sensor is powered while the
// link's handle is open, and closing restores the calibrated registers.
#pragma once

#include "device_result.h"
#include "ridgeon_state.h"

namespace kvr::device {

// Powers the sensor off; only then closes the handle, clears the busy flag and
// puts the calibrated registers back. False when the power-off failed.
bool CloseSession();

// After a successful capture export: loads the registers (op 6, r2 r1 r3 r4)
// and closes.
bool EndCapture();

// Device-query pattern: opens a session with `purpose` unless one is open or a
// capture owns the device. Ok and whether this call opened it, or the
// open's error (session closed again).
DeviceResult OpenForQuery(uint8_t purpose, bool& openedHere);
void CloseAfterQuery(bool openedHere);

}  // namespace kvr::device

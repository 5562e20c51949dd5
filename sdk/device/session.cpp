/*
 * Opens and closes the single process-wide device session kept in Ridgeon state. The query helpers
 * open a session only when neither a capture nor an earlier open holds the device, and they report
 * whether the caller must close it.
 */
#include "session.h"

#include "discovery/device_discovery.h"
#include "platform/platform.h"
#include "transport/device_commands.h"

namespace kvr::device {

bool CloseSession() {
  RidgeonState& state = Ridgeon();
  DeviceLink& link = state.link;
  // With no session open, closing only clears busy and succeeds.
  if (!state.sessionOpen) {
    state.busy = 0;
    return true;
  }
  // A failed power-off returns early, leaving the handle, the session and the busy flag as they
  // were.
  if (!SetSensorPower(link, false)) return false;
  if (link.handle != platform::kNullHandle) platform::CurrentPlatform().storage.CloseHandle(link.handle);
  link.handle = platform::kNullHandle;
  state.sessionOpen = false;
  state.busy = 0;
  state.capture.s2 = state.capture.pairA[0];
  state.capture.s3 = state.capture.pairA[1];
  // Register 1 goes back to the model's base value: 0xFC for model 720, 0x74 for any other model.
  state.capture.s1 = link.sensorModel == 720 ? 0xFC : 0x74;
  return true;
}

bool EndCapture() {
  RidgeonState& state = Ridgeon();
  const CaptureSettings& c = state.capture;
  // The wire order of a register load is r2, r1, r3, r4.
  CaptureFrame(state.link, CaptureRegisters{6, c.s2, c.s1, c.s3, c.s4}, nullptr);
  return CloseSession();
}

DeviceResult OpenForQuery(uint8_t purpose, bool& openedHere) {
  RidgeonState& state = Ridgeon();
  openedHere = false;
  // A running capture (busy of 1) or an open session is reused, so the caller must not close it.
  if (state.busy == 1 || state.sessionOpen) return DeviceResult::Ok;
  state.openPurpose = purpose;
  const DeviceResult result = OpenSensor(state);
  state.openPurpose = kOpenDiscover;
  // A full-speed link counts as success.
  if (result != DeviceResult::Ok && result != DeviceResult::FullSpeedLink) {
    CloseSession();
    return result;
  }
  openedHere = true;
  return DeviceResult::Ok;
}

void CloseAfterQuery(bool openedHere) {
  if (openedHere) CloseSession();
}

}  // namespace kvr::device

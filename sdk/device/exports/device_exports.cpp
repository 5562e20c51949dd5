// Discovery and device-query exports: argument checks and result codes here,
// the work in discovery/ and transport/.
#include <cstring>
#include <string>

#include "common/export_guard/export_guard.h"
#include "mode_codes.h"
#include "platform/platform.h"
#include "ridgeon_exports.h"
#include "sdk/device/discovery/device_discovery.h"
#include "sdk/device/ridgeon_state.h"
#include "sdk/device/session.h"
#include "sdk/device/transport/device_commands.h"

namespace {

using namespace kvr::device;
using kvr::GuardExport;
using kvr::platform::CurrentPlatform;
using kvr::platform::DriveType;

// A letter counts as present unless the platform reports no root directory for "X:\"; any other
// drive type, removable or fixed, passes.
bool RootExists(char letter) {
  return CurrentPlatform().storage.GetDriveType(std::string(1, letter) + ":\\") != DriveType::NoRootDirectory;
}

// Selects record n (or the first when n is out of range), reopens it and
// answers its letter lists.
int SelectDevice(int32_t* parameter, uint8_t* bytes, bool reselect) {
  RidgeonState& state = Ridgeon();
  const int n = parameter ? *parameter : 0;
  // A null parameter reads as 0, and an index outside [0, count) also falls back to record 0; for
  // example, with count 2 an index of 7 selects record 0.
  state.devices.selected = (n >= 0 && n < state.devices.count) ? n : 0;
  if (reselect) {
    state.openPurpose = kOpenReselect;
  } else {
    // The direct open rediscovers; the device asked for stays selected for
    // the calls that follow.
    state.devices.chosen = state.devices.selected;
  }
  // The open reads openPurpose and chosen as set above; both are reset straight after it, whatever
  // it returned, so later opens go back to plain discovery with no forced choice.
  const int result = KVRRX720OpenSensor();
  state.openPurpose = kOpenDiscover;
  state.devices.chosen = -1;
  // Both 1 and 2 count as an open (the tests see 2 on a full-speed user-mode link); any other
  // result closes the session and reports 0.
  if (result != 1 && result != 2) {
    CloseSession();
    return 0;
  }
  if (bytes) {
    // The answer for the selected record is copied whole, so the caller's buffer must hold its
    // full size (the tests pass 38 bytes).
    const auto answer = LetterListAnswer(state.devices.records[state.devices.selected]);
    std::memcpy(bytes, answer.data(), answer.size());
  }
  return 1;
}

}  // namespace

KVR_API(int) KVRRX720OpenSensor() {
  return GuardExport("KVRRX720OpenSensor", -3, [&] { return ToExported(OpenSensor(Ridgeon())); });
}

KVR_API(int) CheckDeviceStatus(uint8_t* status) {
  return GuardExport("CheckDeviceStatus", -3, [&] {
    if (!status) return -3;
    // OpenForQuery sets openedHere only when it had to open a session itself, so CloseAfterQuery
    // closes that session but leaves one the host already had open.
    bool openedHere = false;
    if (const DeviceResult opened = OpenForQuery(kOpenStatus, openedHere); opened != DeviceResult::Ok)
      return ToExported(opened);
    uint8_t answer[64] = {};
    const bool ok = GetDeviceStatus(Ridgeon().link, answer);
    // Only the first 7 of the 64 answer bytes reach the caller, and only on success; on failure
    // the status buffer is left as it was.
    if (ok) std::memcpy(status, answer, 7);
    CloseAfterQuery(openedHere);
    return ok ? 1 : -3;
  });
}

KVR_API(int) KVRGetInquiry(uint8_t* out) {
  return GuardExport("KVRGetInquiry", -3, [&] {
    if (!out) return -3;
    bool openedHere = false;
    if (const DeviceResult opened = OpenForQuery(kOpenQuery, openedHere); opened != DeviceResult::Ok)
      return ToExported(opened);
    DeviceLink& link = Ridgeon().link;
    uint8_t answer[80] = {};
    const bool ok = Inquiry(link, answer);
    if (ok) {
      // On the SCSI path 28 bytes from offset 8 of the answer are copied; on other paths the first
      // 13 bytes are copied, so the caller needs at least 28 bytes.
      if (link.ScsiPath())
        std::memcpy(out, answer + 8, 28);
      else
        std::memcpy(out, answer, 13);
    }
    CloseAfterQuery(openedHere);
    return ok ? 1 : -3;
  });
}

KVR_API(int) KVRGetDrive(uint8_t* out) {
  return GuardExport("KVRGetDrive", 0, [&] {
    if (!out) return 0;
    RidgeonState& state = Ridgeon();
    // Only the SCSI path honours the selected record; other paths always read record 0.
    const DeviceRecord& record = state.devices.records[state.link.ScsiPath() ? state.devices.selected : 0];
    const auto answer = LetterListAnswer(record);
    // The two count bytes are written before any letter is checked, so they are set even when the
    // call returns 0.
    out[0] = answer[0];
    out[1] = answer[1];
    // A single listed letter without a root fails the whole call before any letter is copied.
    for (size_t i = 2; i < answer.size(); ++i)
      if (!RootExists(static_cast<char>(answer[i]))) return 0;
    std::memcpy(out + 2, answer.data() + 2, answer.size() - 2);
    return 1;
  });
}

KVR_API(int) KVRRX720Exist() {
  return GuardExport("KVRRX720Exist", -3, [&] {
    RidgeonState& state = Ridgeon();
    // When nothing is open yet, a discovery open runs and its result is returned unchanged.
    if (!state.link.opened) {
      state.openPurpose = kOpenDiscover;
      return KVRRX720OpenSensor();
    }
    // Once the device letter has lost its root, opened is cleared so that the next call
    // rediscovers, and -9 is reported.
    if (!RootExists(state.deviceLetter)) {
      state.link.opened = 0;
      return -9;
    }
    return 1;
  });
}

KVR_API(int) KVRRX720SetMode(int code, int32_t* parameter, uint8_t* bytes) {
  return GuardExport("KVRRX720SetMode", 0, [&] {
    switch (code) {
      case 11:
        if (parameter) *parameter = Ridgeon().devices.count;
        return 1;
      case 12:
        return SelectDevice(parameter, bytes, true);
      case 500:
        return SelectDevice(parameter, bytes, false);
      case 2:
        // The value is cut to 8 bits here and for codes 6 and 998; for example, 300 is stored as
        // 44.
        if (parameter) Ridgeon().capture.mergeMode = static_cast<uint8_t>(*parameter);
        return 1;
      case 6:
        if (parameter) Ridgeon().capture.motionMinimum = static_cast<uint8_t>(*parameter);
        return 1;
      case 897:
        if (parameter) *parameter = Ridgeon().capture.status;
        return 1;
      case 898:
        Ridgeon().capture.diagnosticMode = true;
        return 1;
      case 899:
        if (parameter) *parameter = Ridgeon().capture.framesPerSecond;
        return 1;
      case 998:
        if (parameter) Ridgeon().link.cropOffset = static_cast<uint8_t>(*parameter);
        return 1;
      default:
        // Every code not handled here goes to RunModeCode with the same three arguments.
        return RunModeCode(code, parameter, bytes);
    }
  });
}

// Sensor detection and calibration on an open session: which model the
// device carries, its frame shape, and the calibrated register pairs.
#pragma once

#include <optional>
#include <vector>

#include "sdk/device/capture/frame_decoding.h"
#include "sdk/device/commands/vendor_commands.h"
#include "sdk/device/device_result.h"
#include "sdk/device/ridgeon_state.h"

namespace kvr::device {

// The frame shape of the link's sensor, as decoding needs it.
FrameGeometry GeometryOf(const DeviceLink& link);

// Captures one frame with `registers` through the link and decodes it with
// the link's current frame shape; nothing when a command failed.
std::optional<std::vector<uint8_t>> CaptureDecodedFrame(DeviceLink& link, const CaptureRegisters& registers);

// Detects the model, sets the frame shape and capture settings, and
// calibrates (SCSI path, or a user-mode link not known to be full speed).
// CommandFailed when a capture failed.
DeviceResult DetectAndCalibrateSensor(RidgeonState& state);

}  // namespace kvr::device

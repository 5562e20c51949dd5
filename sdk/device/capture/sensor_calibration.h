// Which sensor model a device carries, and the two calibrated register pairs
// (r2, r3) that give good contrast with the two register-1 settings.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sdk/device/commands/vendor_commands.h"

namespace kvr::device {

// 721 when a decoded 720-style frame shows only high-nibble pixels (at most
// 9 mid-grey bytes with a low nibble other than 0 or 15) and is not blank.
int DetectSensorModel(const std::vector<uint8_t>& decodedFrame);

struct RegisterPair {
  uint8_t r2 = 0, r3 = 0;
  bool operator==(const RegisterPair& o) const { return r2 == o.r2 && r3 == o.r3; }
};

struct Calibration {
  RegisterPair pairA;  // with the base register 1 (0xFC / 0x74)
  RegisterPair pairB;  // with the alternate register 1 (0xFE / 0x78)
};

// Captures one frame with the given registers and returns it decoded, or
// nothing when the command failed.
using DecodedFrameCapture = std::function<std::optional<std::vector<uint8_t>>(const CaptureRegisters&)>;

// Two passes of histogram-driven search; nothing when a capture fails.
std::optional<Calibration> CalibrateSensor(int sensorModel, uint8_t op, uint8_t r4, const DecodedFrameCapture& capture);

}  // namespace kvr::device

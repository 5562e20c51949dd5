// The exposure step: after a finger is detected, tunes the register bytes
// r1..r3 to the finger's contrast frame by frame, then checks with ten frames
// that the finger is actually moving.
#pragma once

#include "sdk/device/device_result.h"

#include <cstdint>

#include "capture_device.h"

namespace kvr::device {

struct RidgeonState;

struct ExposureConstants {
  uint8_t baseS1, alternateS1;
  int r3Step, r3Minimum, r3Maximum;
  int firstLine, lastLine;  // the histogram lines of a frame
  int uncoveredLimit;       // a band brighter than this on average has no finger on it
  int r2FloorOffset;
  double upperRatioBase, lowerRatioBase;
  double upperRatioAlternate, lowerRatioAlternate;
  double whiteTailLimit;
  double blackFloor;
  int darkWeight;
};

const ExposureConstants& ExposureConstantsOf(int sensorModel);

// The r3 that goes with an r2, and the lowest r3 the tail allows for it.
int DerivedR3(int sensorModel, int r2);
int LowerR3Bound(int sensorModel, int r2);

// Ok: record with the tuned registers (now in the state's S1..S3);
// TooFewRows: the finger does not move (registers back to the base S1 and
// pair A); CommandFailed: a capture failed; Aborted.
DeviceResult RunExposureStep(RidgeonState& state, CaptureDevice& device);

}  // namespace kvr::device

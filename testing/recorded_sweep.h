// Stitching again what a host stitched: the frames an emulated device kept
// from its last sweep, decoded and stitched as Ridgeon does, so that tools
// can show the image Ridgeon extracted from (its exports hand out only a
// preview) and say how many rows it had.
#pragma once

#include <algorithm>
#include <vector>

#include "sdk/device/capture/frame_decoding.h"
#include "sdk/device/capture/sweep_capture.h"
#include "sdk/device/capture/sweep_stitching.h"

namespace kvr::testing {

// The same decoding, a read at a time (the crop offset reaches into the next
// frame only within one read), and the same speed class.
inline device::StitchedSweep StitchRecordedSweep(const std::vector<uint8_t>& raw, size_t frameBytes, int sensorModel,
                                                 int framesPerRead) {
  device::FrameGeometry geometry;
  geometry.rawRowBytes = sensorModel == 721 ? 8 : 16;
  geometry.cropOffset = sensorModel == 721 ? 0 : 5;
  geometry.packing = sensorModel == 721 ? device::PixelPacking::FourBit : device::PixelPacking::EightBit;
  const size_t frames = frameBytes ? raw.size() / frameBytes : 0;
  const size_t perRead = static_cast<size_t>(std::max(1, framesPerRead));
  std::vector<uint8_t> decoded;
  for (size_t first = 0; first < frames; first += perRead) {
    const size_t count = std::min(perRead, frames - first);
    const auto part = device::DecodeFrames(raw.data() + first * frameBytes, count * frameBytes, count, geometry);
    decoded.insert(decoded.end(), part.begin(), part.end());
  }
  return device::StitchSweep(device::SweepFramesOf(decoded, sensorModel),
                             device::SpeedClassOf(static_cast<int>(frames)));
}

}  // namespace kvr::testing

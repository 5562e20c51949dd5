// Per-pixel ridge direction over a sliding window, by the gradient tensor or
// by the four-direction estimate.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/engine/preprocessing/grey_image.h"

namespace kvr::engine {

struct PixelOrientation {
  std::vector<uint8_t> direction;  // 0..119 or kNoDirection
  std::vector<uint8_t> strength;   // coherence (gradient) or unreliability (four-direction)
};

// Coherence is 0 where the window's gradients are weaker than minimumStrength.
PixelOrientation PixelOrientationFromGradients(const GreyImage& image, int radius, int minimumStrength);

// The directions of PixelOrientationFromGradients alone, for callers that do
// not use the coherence (it costs as much again).
std::vector<uint8_t> PixelDirectionsFromGradients(const GreyImage& image, int radius);

// Unreliability is forced to 255 where the strongest window energy does not
// exceed strengthFloor (pass 0 to keep the estimate's own value).
PixelOrientation PixelOrientationFromFourDirections(const GreyImage& image, int radius, int64_t strengthFloor);

}  // namespace kvr::engine

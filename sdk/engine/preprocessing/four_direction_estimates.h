// Local ridge direction from the grey variation along four axes (direction
// and unreliability), on window sums so callers can take it per pixel over
// any window. The gradient tensor estimate is in orientation_estimates.h.
#pragma once

#include <cstdint>

#include "sdk/engine/preprocessing/grey_image.h"

namespace kvr::engine {

// Absolute grey differences of each interior pixel of one row to its two
// neighbours along one axis, as four channels: horizontal, falling diagonal
// (upper-left/lower-right), vertical and rising diagonal (lower-left/upper-
// right). Border pixels hold 0.
constexpr int kEnergyChannels = 4;
// The 32-bit form serves window sums that fit 32 bits (they vectorise wider).
void DirectionalEnergiesOfRow(const GreyImage& image, int y, int64_t* channels);
void DirectionalEnergiesOfRow(const GreyImage& image, int y, int32_t* channels);

struct FourDirectionEstimate {
  int direction = kNoDirection;  // 0..119 or kNoDirection
  int unreliability = 255;       // 0 for a clean orientation
  int64_t strongest = 0;         // the largest of the four energies
};

// Energies along 0, 30, 60 and 90 (the diagonal ones already weighted by
// 71 / 100); the direction of least variation is interpolated between the two
// weakest neighbouring axes.
FourDirectionEstimate EstimateFromFourDirections(int64_t a, int64_t b, int64_t c, int64_t d);

// The estimate of each pixel of a row of window sums (the four energy channels
// of `width` values each), unreliability forced to 255 where the strongest
// energy does not exceed strengthFloor.
void EstimatesFromEnergyRow(const int64_t* sums, int width, int64_t strengthFloor, uint8_t* direction,
                            uint8_t* unreliability);
void EstimatesFromEnergyRow(const int32_t* sums, int width, int64_t strengthFloor, uint8_t* direction,
                            uint8_t* unreliability);

// The estimate of every pixel, into row-major direction and unreliability,
// from the energy sums of its (2 radius + 1)^2 window clipped to the image,
// unreliability forced to 255 as in EstimatesFromEnergyRow.
void EstimatesOverWindows(const GreyImage& image, int radius, int64_t strengthFloor, uint8_t* direction,
                          uint8_t* unreliability);

}  // namespace kvr::engine
